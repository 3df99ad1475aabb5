#pragma once
// The desktop shell: start-up, the setup hook and the main window.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

#include "config/context.hpp"
#include "platform/app/application.hpp"
#include "platform/app/url.hpp"
#include "src/updates/flow.hpp"
#include "src/updates/install.hpp"

namespace sorrelkit {

inline constexpr std::string_view HELP_MENU_TEXT = "帮助";
inline constexpr std::string_view CHECK_UPDATES_MENU_TEXT = "检查更新…";
inline constexpr std::string_view CHECK_UPDATES_MENU_ID = "check-updates";

inline constexpr std::string_view CONTEXT_THREAD_NAME = "create-generated-context";
inline constexpr std::size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;
inline constexpr std::string_view CONTEXT_PANIC_LINE =
    "the generated application context panicked during its creation\n";
inline constexpr std::string_view STARTUP_FAILURE_MESSAGE = "error while running the Sorrelkit desktop shell";

using ContextLoader = std::function<platform::ApplicationContext(EmbeddedAssets)>;

// What builds that drive the shell may vary; the program uses the defaults.
struct ShellOptions {
    // From the main window's build to the start-up update check.
    std::chrono::nanoseconds startup_check_delay = STARTUP_CHECK_DELAY;
    // How long an update download may receive nothing before it fails.
    std::chrono::milliseconds download_idle_timeout = platform::updater::DOWNLOAD_IDLE_TIMEOUT;
};

// The program's main: builds the application with its plug-ins and setup hook,
// has the context built on a thread of its own and runs the event loop. Ends
// the process itself.
void shell_main();
// The same with another context builder, extra builder steps and options, for
// builds that vary them.
void run_shell(const ContextLoader& loader, const std::function<void(platform::AppBuilder&)>& customize = {},
               ShellOptions options = {});

platform::Result<void> setup_app(const platform::ApplicationHandle& app, const ShellOptions& options = {});

// Every navigation stays in its window.
bool allow_all_navigation(const platform::Url& url);

// "check-updates" starts an update check on the user's behalf; every other
// menu event is ignored.
void handle_menu_event(const platform::ApplicationHandle& app, platform::MenuEvent event);

}  // namespace sorrelkit
