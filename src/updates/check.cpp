/*
 * Runs one update check. check_for_update builds an updater from the app with a 30-second timeout
 * and asks the feed for a newer release, turning any thrown exception into an error.
 * run_update_check then either hands the flow token to the install prompt, or ends the flow and
 * reports the result in a dialog when the user asked.
 */
#include "src/updates/check.hpp"

#include <exception>

#include "platform/app/entry.hpp"
#include "platform/app/text.hpp"
#include "platform/updater/plugin.hpp"
#include "src/updates/messages.hpp"
#include "src/updates/prompt.hpp"

namespace sorrelkit {

using platform::fill_format;
using platform::updater::UpdateError;

platform::updater::UpdateResult<std::optional<platform::updater::UpdateRecord>> check_for_update(
    const platform::ApplicationHandle& app) {
    try {
        auto builder =
            platform::updater::updater_builder_timeout(platform::updater::updater_builder_from_app(app), UPDATE_CHECK_TIMEOUT);
        auto updater = platform::updater::updater_build(std::move(builder));
        if (!updater) return std::unexpected(updater.error());
        return platform::updater::updater_check(*updater);
    } catch (const std::exception& e) {
        // Every exception is labelled Http, whatever actually threw it.
        return std::unexpected(UpdateError{UpdateError::Kind::Http, e.what()});
    }
}

void run_update_check(UpdateCheckTask task) {
    auto outcome = check_for_update(task.app);
    // Success that carries a record; success with nullopt means no newer release.
    if (outcome && *outcome) {
        // The flow goes on in the prompt, which now holds it.
        prompt_update_install(std::move(task.app), std::move(**outcome), std::move(task.flow));
        return;
    }
    // The flag is cleared before the message, so a click while it is on
    // screen already starts a new check.
    task.flow.end();
    if (!outcome) {
        platform::stderr_print(
            fill_format("update check failed: {}\n", {platform::updater::update_error_display(outcome.error())}));
        // Start-up checks fail silently apart from the stderr line.
        if (task.user_initiated)
            show_update_message(task.app, UPDATE_CHECK_FAILED_TEXT, platform::dialog::MessageKind::Error);
        return;
    }
    // Here outcome holds nullopt: the feed has nothing newer.
    if (task.user_initiated)
        show_update_message(task.app, UPDATE_UP_TO_DATE_TEXT, platform::dialog::MessageKind::Info);
}

}  // namespace sorrelkit
