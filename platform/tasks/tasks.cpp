/*
 * Runs callables on a small pool of detached worker threads and lets a caller wait for each one.
 * spawn_async_task puts a shared State holding the body on the pool's queue and returns a handle
 * to that same State. A worker pops the State, runs the body, drops the body and marks the task
 * finished, and join waits for that mark. The handle and the worker each keep the State alive
 * through shared_ptr, so either may let go first.
 */
#include "platform/tasks/tasks.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/app/entry.hpp"
#include "platform/app/error.hpp"
#include "platform/app/thread.hpp"

namespace platform::tasks {

struct TaskHandle::State {
    std::function<void()> body;
    std::mutex mutex;
    std::condition_variable finished_cv;
    // Both flags are only read and written under this State's mutex.
    bool finished = false;
    bool panicked = false;
};

namespace {

constexpr const char* WORKER_NAME = "task-worker";
constexpr std::size_t WORKER_STACK_SIZE = 2 * 1024 * 1024;

class Pool {
public:
    Pool() {
        // Tasks block on the network, so a small fixed pool is plenty: at most
        // one update flow runs at a time.
        unsigned count = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
        unsigned started = 0;
        for (unsigned i = 0; i < count; ++i) {
            auto worker = thread_spawn_named(WORKER_NAME, WORKER_STACK_SIZE, [this] { work(); });
            if (worker) ++started;  // the dropped handle detaches the worker
        }
        // Fewer workers than asked for is accepted; only a pool with none is fatal.
        if (started == 0) panic("failed to spawn thread");
    }

    void push(std::shared_ptr<TaskHandle::State> task) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
        }
        ready_.notify_one();
    }

private:
    void work() {
        for (;;) {
            std::shared_ptr<TaskHandle::State> task;
            {
                std::unique_lock lock(mutex_);
                // The predicate re-checks after spurious wakeups; workers never leave this loop.
                ready_.wait(lock, [this] { return !queue_.empty(); });
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            // The body runs outside the queue lock, so the other workers keep taking tasks
            // meanwhile.
            run(*task);
        }
    }

    static void run(TaskHandle::State& task) {
        bool panicked = !run_reporting_panic(WORKER_NAME, task.body);
        // What the task holds goes now, not when its handle does.
        task.body = nullptr;
        {
            std::lock_guard lock(task.mutex);
            task.finished = true;
            task.panicked = panicked;
        }
        task.finished_cv.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::shared_ptr<TaskHandle::State>> queue_;
};

Pool& pool() {
    // Never destroyed: detached workers may outlive the static destructors.
    static Pool* instance = new Pool();
    return *instance;
}

}  // namespace

TaskHandle spawn_async_task(std::function<void()> body) {
    auto state = std::make_shared<TaskHandle::State>();
    state->body = std::move(body);
    pool().push(state);
    return TaskHandle(std::move(state));
}

bool TaskHandle::join() {
    // A handle already joined has no state, so a second join returns false without waiting.
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->finished_cv.wait(lock, [this] { return state_->finished; });
    bool ok = !state_->panicked;
    lock.unlock();
    state_.reset();
    return ok;
}

}  // namespace platform::tasks
