#include "tests/support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testsupport {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::optional<std::string>>& env_changes) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);

    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        std::string name = kv.substr(0, kv.find('='));
        if (!env_changes.contains(name)) env_store.push_back(kv);
    }
    for (auto& [name, value] : env_changes)
        if (value) env_store.push_back(name + "=" + *value);
    std::vector<char*> envp, argv;
    for (auto& kv : env_store) envp.push_back(kv.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_store{program};
    arg_store.insert(arg_store.end(), args.begin(), args.end());
    for (auto& a : arg_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) throw std::runtime_error("spawn " + program + ": " + std::strerror(rc));
    in_ = in[1];
    signal(SIGPIPE, SIG_IGN);

    auto reader = [this](int fd, bool is_out) {
        char buf[4096];
        std::string partial;
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            std::lock_guard lock(mutex_);
            (is_out ? out_ : err_).append(buf, std::size_t(n));
            if (is_out) {
                partial.append(buf, std::size_t(n));
                for (std::size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
                    lines_.push_back(partial.substr(0, nl));
                    partial.erase(0, nl + 1);
                }
            }
            changed_.notify_all();
        }
        close(fd);
        std::lock_guard lock(mutex_);
        ++closed_streams_;
        changed_.notify_all();
    };
    out_reader_ = std::thread(reader, out[0], true);
    err_reader_ = std::thread(reader, err[0], false);
}

ChildProcess::~ChildProcess() {
    // SIGTERM first, so that a server removes its sockets and lock files;
    // SIGKILL only for a child that does not end in time.
    if (!status_) {
        kill(pid_, SIGTERM);
        if (!wait_exit(std::chrono::seconds(10))) {
            kill(pid_, SIGKILL);
            wait_exit(std::chrono::seconds(10));
        }
    }
    if (in_ >= 0) close(in_);
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
}

void ChildProcess::send_line(const std::string& line) {
    std::string l = line + "\n";
    if (in_ >= 0) (void)!write(in_, l.data(), l.size());
}

void ChildProcess::close_stdin() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

std::optional<std::string> ChildProcess::wait_for_line(const std::function<bool(const std::string&)>& pred,
                                                       std::chrono::milliseconds timeout, std::size_t from) {
    std::unique_lock lock(mutex_);
    std::size_t seen = from;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (; seen < lines_.size(); ++seen)
            if (pred(lines_[seen])) return lines_[seen];
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            for (; seen < lines_.size(); ++seen)
                if (pred(lines_[seen])) return lines_[seen];
            return std::nullopt;
        }
    }
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            // What the child wrote last may still be on its way through the
            // pipes; helpers it started may hold them open, so wait a little only.
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::seconds(2), [&] { return closed_streams_ == 2; });
            return status_;
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::size_t ChildProcess::line_count() {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

std::string ChildProcess::stdout_text() {
    std::lock_guard lock(mutex_);
    return out_;
}
std::string ChildProcess::stderr_text() {
    std::lock_guard lock(mutex_);
    return err_;
}

}  // namespace testsupport
