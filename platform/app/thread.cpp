/*
 * Spawns pthreads that share a reference-counted State with their JoinHandle. The spawner hands
 * the thread a heap-allocated shared_ptr copy, which the thread frees when its body ends, so State
 * lives until both thread and handle are done. Each thread sets its OS name, installs a
 * StackOverflowGuard and runs its body through run_reporting_panic, recording whether it panicked
 * for join to read.
 */
#include "platform/app/thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>

#include "platform/app/entry.hpp"
#include "platform/app/stack_overflow.hpp"

namespace platform {

struct JoinHandle::State {
    pthread_t thread{};
    std::string name;  // empty: unnamed
    std::function<void()> body;
    bool panicked = false;
};

namespace {

constexpr std::size_t DEFAULT_STACK_SIZE = 2 * 1024 * 1024;

void* thread_main(void* arg) {
    // The thread owns one reference for as long as it runs.
    std::unique_ptr<std::shared_ptr<JoinHandle::State>> own(static_cast<std::shared_ptr<JoinHandle::State>*>(arg));
    JoinHandle::State& state = **own;
    // Cut to 15 bytes because Linux takes thread names of at most 16 bytes including the NUL and
    // refuses longer ones.
    if (!state.name.empty()) pthread_setname_np(pthread_self(), state.name.substr(0, 15).c_str());
    const std::string shown = state.name.empty() ? "<unnamed>" : state.name;
    StackOverflowGuard overflow_report(shown);
    state.panicked = !run_reporting_panic(shown, state.body);
    // Releases whatever the body captured as soon as it finishes, instead of when the last
    // reference to State goes.
    state.body = nullptr;
    return nullptr;
}

}  // namespace

Result<JoinHandle> thread_spawn_named(std::string name, std::size_t stack_size, std::function<void()> body) {
    auto state = std::make_shared<JoinHandle::State>();
    state->name = std::move(name);
    state->body = std::move(body);
    // This copy becomes the thread's only if pthread_create succeeds; otherwise it is deleted
    // below.
    auto* thread_ref = new std::shared_ptr<JoinHandle::State>(state);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, stack_size);
    // A stack size the attribute refuses, one below the system minimum for example, fails the
    // spawn with that error code and creates no thread.
    if (rc == 0) rc = pthread_create(&state->thread, &attr, thread_main, thread_ref);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete thread_ref;
        return fail(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
    }
    return JoinHandle(std::move(state));
}

Result<JoinHandle> thread_spawn(std::function<void()> body) {
    return thread_spawn_named({}, DEFAULT_STACK_SIZE, std::move(body));
}

JoinHandle& JoinHandle::operator=(JoinHandle&& other) noexcept {
    if (this != &other) {
        detach();
        state_ = std::move(other.state_);
    }
    return *this;
}

JoinHandle::~JoinHandle() { detach(); }

void JoinHandle::detach() {
    // A moved-from or already joined handle has no state, so nothing is detached.
    if (state_) pthread_detach(state_->thread);
    state_.reset();
}

bool JoinHandle::join() {
    if (!state_) return false;
    // Joining orders the finished thread's write of panicked before the read below.
    pthread_join(state_->thread, nullptr);
    bool ok = !state_->panicked;
    state_.reset();
    return ok;
}

}  // namespace platform
