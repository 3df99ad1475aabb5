/*
 * Keeps at most one update flow under way through UPDATE_CHECK_RUNNING. begin claims the flag with
 * an atomic exchange, and the move-only token clears it once, when it is ended or destroyed.
 * start_update_check and delayed_update_check are the only entry points.
 */
#include "src/updates/flow.hpp"

#include <memory>
#include <thread>

#include "platform/tasks/tasks.hpp"
#include "src/updates/check.hpp"

namespace sorrelkit {

std::atomic<bool> UPDATE_CHECK_STARTED{false};
std::atomic<bool> UPDATE_CHECK_RUNNING{false};

std::optional<UpdateFlow> UpdateFlow::begin() {
    // exchange returns the old value; true means another token already holds the flow.
    if (UPDATE_CHECK_RUNNING.exchange(true)) return std::nullopt;
    return UpdateFlow();
}

UpdateFlow& UpdateFlow::operator=(UpdateFlow&& other) noexcept {
    if (this != &other) {
        // Any flow this token held is released before it takes over other's.
        end();
        active_ = std::exchange(other.active_, false);
    }
    return *this;
}

void UpdateFlow::end() {
    if (active_) UPDATE_CHECK_RUNNING.store(false);
    active_ = false;
}

void start_update_check(platform::ApplicationHandle app, bool user_initiated) {
    auto flow = UpdateFlow::begin();
    if (!flow) return;
    // Tasks are copyable functions; the task record is not.
    auto task = std::make_shared<UpdateCheckTask>(UpdateCheckTask{std::move(app), user_initiated, std::move(*flow)});
    // Copies of the lambda share one record, and its contents are moved out when the task runs.
    platform::tasks::spawn_async_task([task] { run_update_check(std::move(*task)); });
}

void delayed_update_check(DelayedCheckState state) {
    std::this_thread::sleep_for(state.delay);
    // The menu sets this flag before it starts a check, so a click during the sleep makes the
    // delayed check skip.
    if (UPDATE_CHECK_STARTED.exchange(true)) return;
    start_update_check(std::move(state.app), false);
}

}  // namespace sorrelkit
