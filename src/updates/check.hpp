#pragma once
// The update-check task: asks the release feed and dispatches on the outcome.
#include <chrono>

#include "platform/updater/updater.hpp"
#include "src/updates/flow.hpp"

namespace sorrelkit {

inline constexpr std::chrono::milliseconds UPDATE_CHECK_TIMEOUT = std::chrono::seconds(30);

// No update, a newer release, or the error; whatever the updater raised comes
// back as an error.
platform::updater::UpdateResult<std::optional<platform::updater::UpdateRecord>> check_for_update(
    const platform::ApplicationHandle& app);

// The task's body. No update or a failure ends the flow and tells the user
// when the user asked; a newer release goes on to the install prompt.
void run_update_check(UpdateCheckTask task);

}  // namespace sorrelkit
