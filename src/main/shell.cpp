/*
 * Builds and runs the desktop application. run_shell assembles the app builder with its backend,
 * its dialog and updater plug-ins and the setup hook, builds the application context on a named
 * thread with a large stack, and hands that context to the event loop. setup_app installs a help
 * menu whose one item goes through handle_menu_event, builds the main window from its
 * configuration entry with the shell's user agent, init script and handlers, registers the
 * download limits and spawns the delayed start-up check. The menu and the delayed check both use
 * UPDATE_CHECK_STARTED, so whichever gets there first decides whether the delayed check runs.
 */
#include "src/main/shell.hpp"

#include "platform/app/entry.hpp"
#include "platform/app/thread.hpp"
#include "platform/app/webview_window.hpp"
#include "platform/dialog/plugin.hpp"
#include "platform/gtk/dialog.hpp"
#include "platform/gtk/backend.hpp"
#include "platform/updater/plugin.hpp"
#include "src/main/page.hpp"
#include "src/main/popup.hpp"

namespace sorrelkit {

// No extra builder steps and default ShellOptions, so the start-up delay and idle timeout are the
// header's defaults.
void shell_main() { run_shell(load_context); }

void run_shell(const ContextLoader& loader, const std::function<void(platform::AppBuilder&)>& customize,
               ShellOptions options) {
    platform::AppBuilder builder;
    builder.backend(platform::gtk::backend());
    builder.add_plugin(platform::dialog::message_dialog_plugin_new(platform::gtk::dialog_presenter()));
    builder.add_plugin(platform::updater::updater_plugin_new());
    // The hook gets its own copy of options, so it does not depend on this function's frame.
    builder.setup([options](const platform::ApplicationHandle& app) { return setup_app(app, options); });
    // Extra steps run after the standard ones; an empty std::function is skipped.
    if (customize) customize(builder);

    std::optional<platform::ApplicationContext> context;
    // The context is captured by reference; this is sound only because join() below returns before
    // context is read.
    auto thread = platform::thread_spawn_named(std::string(CONTEXT_THREAD_NAME), CONTEXT_STACK_SIZE,
                                               [&] { context.emplace(loader(EmbeddedAssets{})); });
    if (!thread) platform::panic("unable to create thread with 8MiB stack: " + thread.error().message);
    // A failed join prints CONTEXT_PANIC_LINE and exits with status 101, so *context is
    // dereferenced only after the loader has returned.
    if (!thread->join()) {
        platform::stderr_print(CONTEXT_PANIC_LINE);
        platform::process_exit(101);
    }

    auto result = builder.run(std::move(*context), platform::process_args());
    if (!result) platform::panic(std::string(STARTUP_FAILURE_MESSAGE) + ": " + result.error().message);
}

bool allow_all_navigation(const platform::Url&) { return true; }

void handle_menu_event(const platform::ApplicationHandle& app, platform::MenuEvent event) {
    if (!platform::menu_id_equals(event, CHECK_UPDATES_MENU_ID)) return;
    // start_update_check takes the handle by value and app here is const, so a copy is moved in.
    platform::ApplicationHandle copy = app;
    // Stored before the guarded start, so a start-up check that has not woken
    // yet is skipped.
    UPDATE_CHECK_STARTED.store(true);
    start_update_check(std::move(copy), true);
}

// The menu is built inside out (item, then submenu, then bar), and the first failure is returned
// to the builder unchanged.
platform::Result<void> setup_app(const platform::ApplicationHandle& app, const ShellOptions& options) {
    auto item = platform::menu_item_new_with_id(std::string(CHECK_UPDATES_MENU_ID),
                                                std::string(CHECK_UPDATES_MENU_TEXT), true);
    if (!item) return std::unexpected(item.error());
    auto help = platform::submenu_new_with_items(std::string(HELP_MENU_TEXT), true, {*item});
    if (!help) return std::unexpected(help.error());
    auto menu = platform::menu_new_with_items({*help});
    if (!menu) return std::unexpected(menu.error());
    if (auto r = app.set_menu(*menu); !r) return r;
    app.on_menu_event(handle_menu_event);

    // Takes the first entry labelled MAIN_WINDOW_LABEL; a missing entry is a panic, not a returned
    // error.
    const platform::WindowConfiguration* entry = nullptr;
    for (auto& w : app.config().app_section.window_list) {
        if (w.label == MAIN_WINDOW_LABEL) {
            entry = &w;
            break;
        }
    }
    if (!entry) platform::panic("main window config must exist");
    // Copied so the window builder gets its own configuration instead of a pointer into app's
    // config.
    platform::WindowConfiguration main_config = *entry;

    auto builder = platform::WebViewWindowBuilder::from_config(app, main_config);
    if (!builder) return std::unexpected(builder.error());
    builder->user_agent(shell_user_agent())
        .initialization_script(std::string(PAGE_INIT_SCRIPT), true)
        .on_navigation(allow_all_navigation)
        .on_new_window(new_window_handler(app));
    // Only failure matters here; the built window handle is dropped at once.
    if (auto window = builder->build(); !window) return std::unexpected(window.error());

    // Registered so the install task can find it through try_state; without it the updater's own
    // limits hold.
    app.manage(std::make_shared<DownloadLimits>(DownloadLimits{options.download_idle_timeout}));

    // Detached: the dropped handle lets the thread run on by itself.
    DelayedCheckState delayed{app, options.startup_check_delay};
    auto thread = platform::thread_spawn(
        [delayed = std::move(delayed)]() mutable { delayed_update_check(std::move(delayed)); });
    if (!thread) platform::panic("failed to spawn thread: " + thread.error().message);
    return {};
}

}  // namespace sorrelkit
