#pragma once
// Threads with a name and a stack size of their own.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/app/error.hpp"

namespace platform {

// The thread and its handle share the thread's state, so either may go first.
// Dropping the handle without joining detaches the thread.
class JoinHandle {
public:
    struct State;
    explicit JoinHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}
    JoinHandle(JoinHandle&&) noexcept = default;
    JoinHandle& operator=(JoinHandle&&) noexcept;
    JoinHandle(const JoinHandle&) = delete;
    JoinHandle& operator=(const JoinHandle&) = delete;
    ~JoinHandle();

    // Waits for the thread; false when its body panicked (the report has
    // already gone to standard error).
    bool join();

private:
    void detach();
    std::shared_ptr<State> state_;
};

// The body's panics are reported as "thread '<name>' panicked: <message>",
// an overflow of its stack as "thread '<name>' overflowed its stack".
Result<JoinHandle> thread_spawn_named(std::string name, std::size_t stack_size, std::function<void()> body);
// An unnamed thread with the default stack size.
Result<JoinHandle> thread_spawn(std::function<void()> body);

}  // namespace platform
