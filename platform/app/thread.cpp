#include "platform/app/thread.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>

#include "platform/app/entry.hpp"

namespace platform {

struct JoinHandle::State {
    pthread_t thread{};
    std::string name;
    std::function<void()> body;
    bool panicked = false;
};

namespace {
void* thread_main(void* arg) {
    auto* state = static_cast<JoinHandle::State*>(arg);
    pthread_setname_np(pthread_self(), state->name.substr(0, 15).c_str());
    try {
        state->body();
    } catch (const std::exception& e) {
        state->panicked = true;
        stderr_print("thread '" + state->name + "' panicked:\n" + e.what() + "\n");
    } catch (...) {
        state->panicked = true;
        stderr_print("thread '" + state->name + "' panicked:\nunknown panic\n");
    }
    state->body = nullptr;
    return nullptr;
}
}  // namespace

Result<JoinHandle> thread_spawn_named(std::string name, std::size_t stack_size, std::function<void()> body) {
    auto state = std::make_shared<JoinHandle::State>();
    state->name = std::move(name);
    state->body = std::move(body);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, stack_size);
    if (rc == 0) rc = pthread_create(&state->thread, &attr, thread_main, state.get());
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return fail(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
    return JoinHandle(std::move(state));
}

bool JoinHandle::join() {
    pthread_join(state_->thread, nullptr);
    return !state_->panicked;
}

}  // namespace platform
