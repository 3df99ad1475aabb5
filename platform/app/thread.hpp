#pragma once
// Threads with a name and a stack size of their own.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/app/error.hpp"

namespace platform {

class JoinHandle {
public:
    struct State;
    explicit JoinHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}
    // Waits for the thread; false when its body panicked (the report has
    // already gone to standard error).
    bool join();

private:
    std::shared_ptr<State> state_;
};

// The body's panics are reported as "thread '<name>' panicked: <message>".
Result<JoinHandle> thread_spawn_named(std::string name, std::size_t stack_size, std::function<void()> body);

}  // namespace platform
