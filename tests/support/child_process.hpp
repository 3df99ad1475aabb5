#pragma once
// A program under test in a child process, with its three streams piped.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class ChildProcess {
public:
    // env_changes: name -> value; an empty optional removes the variable.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::optional<std::string>>& env_changes = {});
    ~ChildProcess();

    pid_t pid() const { return pid_; }

    void send_line(const std::string& line);
    void close_stdin();

    // Waits until some stdout line, from line number `from` on, satisfies pred; returns it.
    std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& pred,
                                             std::chrono::milliseconds timeout, std::size_t from = 0);
    // The stdout lines so far.
    std::size_t line_count();
    // The exit code, or 128 + signal; nullopt on timeout.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

    std::string stdout_text();
    std::string stderr_text();

private:
    pid_t pid_ = -1;
    int in_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_, err_;
    std::vector<std::string> lines_;
    std::thread out_reader_, err_reader_;
    std::optional<int> status_;
    int closed_streams_ = 0;  // stdout and stderr read to their end
};

}  // namespace testsupport
