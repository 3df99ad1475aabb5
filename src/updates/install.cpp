#include "src/updates/install.hpp"

#include <algorithm>
#include <exception>

#include "config/context.hpp"
#include "platform/app/entry.hpp"
#include "platform/app/text.hpp"
#include "platform/app/webview_window.hpp"
#include "src/updates/messages.hpp"

namespace sorrelkit {

using platform::fill_format;
using platform::updater::UpdateError;

std::optional<std::uint64_t> download_progress_step(DownloadProgress& progress, std::size_t piece,
                                                    std::optional<std::uint64_t> total, bool has_main_window) {
    progress.downloaded += piece;
    if (!total || *total == 0 || !has_main_window) return std::nullopt;
    std::uint64_t percent = std::min<std::uint64_t>(progress.downloaded * 100 / *total, 100);
    if (progress.last_percent == percent) return std::nullopt;
    progress.last_percent = percent;
    return percent;
}

std::string download_title(std::uint64_t percent) {
    return fill_format(DOWNLOAD_TITLE_FORMAT, {APP_TITLE, std::to_string(percent)});
}

void run_update_install(UpdateInstallTask task) {
    if (auto limits = task.app.try_state<DownloadLimits>()) task.record.idle_timeout = limits->idle_timeout;
    std::optional<platform::WebViewWindow> main_window = task.app.get_webview_window(MAIN_WINDOW_LABEL);
    DownloadProgress progress;
    auto on_chunk = [&](std::size_t piece, std::optional<std::uint64_t> total) {
        if (auto percent = download_progress_step(progress, piece, total, main_window.has_value()))
            (void)main_window->set_title(download_title(*percent));  // a failed request is ignored
    };

    platform::updater::UpdateResult<void> result;
    try {
        result = platform::updater::update_download_and_install(task.record, on_chunk, [] {});
    } catch (const std::exception& e) {
        // Whatever the updater raised is a failed install like any other.
        result = std::unexpected(UpdateError{UpdateError::Kind::Io, e.what()});
    }

    // Only failures come back: a started installer has ended the process. A
    // failed start comes after the clean-up before exit has hidden every
    // window; without them the program would run on unseen.
    task.app.restore_windows();
    if (main_window) {
        (void)main_window->set_title(std::string(APP_TITLE));
        main_window.reset();
    }
    task.flow.end();
    if (!result) {
        platform::stderr_print(
            fill_format("update install failed: {}\n", {platform::updater::update_error_display(result.error())}));
        show_update_message(task.app, UPDATE_INSTALL_FAILED_TEXT, platform::dialog::MessageKind::Error);
    }
}

}  // namespace sorrelkit
