#pragma once
// The download-and-install task with the progress in the main window's title.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app/application.hpp"
#include "platform/updater/updater.hpp"
#include "src/updates/flow.hpp"

namespace sorrelkit {

inline constexpr std::string_view DOWNLOAD_TITLE_FORMAT = "{} - 下载更新 {}%";

// What a build that drives the shell may vary in the download; managed by the
// setup hook. Without it the updater's own limits hold.
struct DownloadLimits {
    // A download that receives nothing for this long has stalled and fails.
    std::chrono::milliseconds idle_timeout = platform::updater::DOWNLOAD_IDLE_TIMEOUT;
};

struct UpdateInstallTask {
    platform::ApplicationHandle app;
    platform::updater::UpdateRecord record;
    UpdateFlow flow;
};

struct DownloadProgress {
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> last_percent;
};

// Counts a received piece. Returns the whole-number percentage (at most 100)
// when the title must change to it: only with a known, non-zero total, a main
// window, and a percentage other than the last one shown.
std::optional<std::uint64_t> download_progress_step(DownloadProgress& progress, std::size_t piece,
                                                    std::optional<std::uint64_t> total, bool has_main_window);

std::string download_title(std::uint64_t percent);

// The task's body. On success the installer's start ends the process; every
// failure shows again the windows hidden for the hand-over, puts the title
// back, ends the flow and tells the user.
void run_update_install(UpdateInstallTask task);

}  // namespace sorrelkit
