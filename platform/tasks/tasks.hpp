#pragma once
// The shared task runtime: detached tasks on a pool of worker threads.
#include <functional>
#include <memory>

namespace platform::tasks {

// A spawned task. Dropping the handle never cancels the task; it runs to its end.
class TaskHandle {
public:
    struct State;
    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // Waits for the task; false when its body raised (the report has already
    // gone to standard error). Never call it from a task: the pool is shared.
    bool join();

private:
    std::shared_ptr<State> state_;
};

// Callable from any thread. The pool is created on the first call; the body
// runs on one of its workers. A body that raises is reported on standard error
// and discarded with what it holds.
TaskHandle spawn_async_task(std::function<void()> body);

}  // namespace platform::tasks
