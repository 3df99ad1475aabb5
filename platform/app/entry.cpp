#include "platform/app/entry.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "platform/app/error.hpp"
#include "platform/app/stack_overflow.hpp"

namespace platform {
namespace {
std::vector<std::string>& args_storage() {
    static std::vector<std::string> args;
    return args;
}
}  // namespace

void set_process_args(int argc, char** argv) {
    auto& a = args_storage();
    a.assign(argv, argv + argc);
}
const std::vector<std::string>& process_args() { return args_storage(); }

void stderr_print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void process_exit(int code) {
    // Only the output streams: flushing every stream would wait on a thread
    // that is blocked reading standard input.
    std::fflush(stdout);
    std::fflush(stderr);
    // The engine's and toolkit's exit handlers are not safe to run with their
    // objects still alive, so leave without them.
    _exit(code);
}

int program_entry(const std::function<void()>& main_fn) {
    pthread_setname_np(pthread_self(), "main");
    StackOverflowGuard overflow_report("main");
    return run_reporting_panic("main", main_fn) ? 0 : 101;
}

bool run_reporting_panic(std::string_view thread_name, const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        stderr_print("thread '" + std::string(thread_name) + "' panicked:\n" + e.what() + "\n");
    } catch (...) {
        stderr_print("thread '" + std::string(thread_name) + "' panicked:\nunknown panic\n");
    }
    return false;
}

}  // namespace platform
