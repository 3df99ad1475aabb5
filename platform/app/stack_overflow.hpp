#pragma once
// Turns a thread's stack overflow into a one-line report and an abort instead
// of a bare segmentation fault.
#include <signal.h>

#include <cstddef>
#include <string_view>

namespace platform {

// While alive, a fault in the calling thread's stack guard writes
// "thread '<name>' overflowed its stack" to standard error and aborts. The
// report runs on an alternate signal stack, since the thread's own is used up.
// Faults of any other kind take whatever action was set before.
// Create it first thing on the thread it guards; it must end on that thread.
class StackOverflowGuard {
public:
    explicit StackOverflowGuard(std::string_view thread_name);
    ~StackOverflowGuard();
    StackOverflowGuard(const StackOverflowGuard&) = delete;
    StackOverflowGuard& operator=(const StackOverflowGuard&) = delete;

private:
    void* own_stack_ = nullptr;  // the alternate stack's mapping when we made one
    std::size_t own_stack_size_ = 0;
    stack_t previous_stack_{};
};

}  // namespace platform
