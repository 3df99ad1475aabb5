#pragma once
// The runtime's entry wrapper around the program's main.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Names the thread "main", reports a stack overflow on it (see
// StackOverflowGuard), runs main_fn and returns 0, or 101 after writing
// the report of a panic that left it.
int program_entry(const std::function<void()>& main_fn);

// The process's arguments as given to the C entry point.
void set_process_args(int argc, char** argv);
const std::vector<std::string>& process_args();

// Flushes standard streams and ends the process with code.
[[noreturn]] void process_exit(int code);
// Runs body; a panic that leaves it is reported on standard error as
// "thread '<thread_name>' panicked:" with its message. False after a panic.
bool run_reporting_panic(std::string_view thread_name, const std::function<void()>& body);

// Writes text to standard error at once.
void stderr_print(std::string_view text);

}  // namespace platform
