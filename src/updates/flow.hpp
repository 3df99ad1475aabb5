#pragma once
// The two process-wide flags of the update service, the token of one update
// flow, and the two triggers that start a flow.
#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

#include "platform/app/application.hpp"

namespace sorrelkit {

// A check has been started or asked for since launch; never cleared.
extern std::atomic<bool> UPDATE_CHECK_STARTED;
// An update flow is under way: a check, an open install prompt, or a download
// and hand-over.
extern std::atomic<bool> UPDATE_CHECK_RUNNING;

inline constexpr std::chrono::nanoseconds STARTUP_CHECK_DELAY = std::chrono::seconds(15);

// The right to run the one update flow. Whoever holds it carries the flow on
// (check task, prompt, install task) and hands it to the next step; the flow
// ends when end() is called or when the last holder is released without
// calling it, whatever raised on the way. Only the starter of a flow can end it.
class UpdateFlow {
public:
    // Swaps UPDATE_CHECK_RUNNING with true; empty when a flow was already under way.
    static std::optional<UpdateFlow> begin();

    UpdateFlow(UpdateFlow&& other) noexcept : active_(std::exchange(other.active_, false)) {}
    UpdateFlow& operator=(UpdateFlow&& other) noexcept;
    UpdateFlow(const UpdateFlow&) = delete;
    UpdateFlow& operator=(const UpdateFlow&) = delete;
    ~UpdateFlow() { end(); }

    // Stores false into UPDATE_CHECK_RUNNING, once.
    void end();

private:
    UpdateFlow() : active_(true) {}
    bool active_;
};

struct DelayedCheckState {
    platform::ApplicationHandle app;
    std::chrono::nanoseconds delay = STARTUP_CHECK_DELAY;
};

struct UpdateCheckTask {
    platform::ApplicationHandle app;
    bool user_initiated;
    UpdateFlow flow;
};

// Spawns the update-check task unless a flow is under way, in which case it
// releases app without a word. Never blocks.
void start_update_check(platform::ApplicationHandle app, bool user_initiated);

// The start-up thread's body: sleeps, then starts a check that the user did
// not ask for, unless one was started or asked for before it woke.
void delayed_update_check(DelayedCheckState state);

}  // namespace sorrelkit
