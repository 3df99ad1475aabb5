#pragma once
// The application framework: builder, plug-ins, the handle every thread uses.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/app/context.hpp"
#include "platform/app/error.hpp"
#include "platform/app/menu.hpp"
#include "platform/app/permissions.hpp"

namespace platform {

struct AppShared;
class ApplicationHandle;
class Backend;
class WebViewWindow;

// A page's call of a plug-in command that passed the permission check.
struct CommandCall {
    std::string command;  // the name within the plug-in
    nlohmann::json args;
    std::string window_label;
    std::string webview_label;
    Origin origin;
};
// The command's value, or its error value.
using CommandResult = std::expected<nlohmann::json, nlohmann::json>;
using CommandResponder = std::function<void(CommandResult)>;

// A named extension of the application, initialised in list order while the
// application is built. An error from initialize fails the build.
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // settings: the configuration's plugins entry under this plug-in's name, if any.
    virtual Result<void> initialize(const ApplicationHandle& app, const nlohmann::json* settings) = 0;
    // Scripts the framework injects into every web view before the window's own.
    virtual std::vector<std::string> page_scripts() const { return {}; }
    // The commands pages may address as "<name>/<command>"; every call meets
    // the permission check before it gets here.
    virtual std::vector<std::string> commands() const { return {}; }
    // A call of one of commands(); respond exactly once, from any thread.
    virtual void invoke(const ApplicationHandle& app, CommandCall call, CommandResponder respond);
    // Called once when the application exits normally.
    virtual void on_exit(const ApplicationHandle&) {}
};

using MenuListener = std::function<void(const ApplicationHandle&, MenuEvent)>;

// Cheap to copy, usable from any thread.
class ApplicationHandle {
public:
    explicit ApplicationHandle(std::shared_ptr<AppShared> shared) : shared_(std::move(shared)) {}

    const AppConfig& config() const;
    const PackageInfo& package_info() const;
    // The process's command-line arguments, program path first.
    const std::vector<std::string>& args() const;
    const std::optional<RgbaImage>& default_window_icon() const;

    // Runs fn on the event loop, in posting order; on the main thread it runs at
    // once. Returns false (and drops fn) once the loop has ended.
    bool post(std::function<void()> fn) const;
    bool on_main_thread() const;

    // Managed services, looked up by type. state<T>() panics when T was never managed.
    template <class T>
    void manage(std::shared_ptr<T> value) const {
        manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)));
    }
    template <class T>
    std::shared_ptr<T> try_state() const {
        return std::static_pointer_cast<T>(state_erased(typeid(T)));
    }
    template <class T>
    T& state() const {
        auto p = try_state<T>();
        if (!p) panic(std::string("state not managed for type ") + typeid(T).name());
        return *p;
    }

    // Windows by label; any thread.
    std::optional<WebViewWindow> get_webview_window(std::string_view label) const;
    std::vector<WebViewWindow> webview_windows() const;

    // The application-wide menu: shown on every window without a menu of its
    // own, now and later. Main thread.
    Result<void> set_menu(const Menu& menu) const;
    // Listeners receive every menu click of the application. Main thread.
    Result<void> on_menu_event(MenuListener listener) const;

    // Hides every window and releases page-bridge resources; from any thread,
    // waits until the event loop has done it (or says on standard error that
    // it could not wait longer).
    void cleanup_before_exit() const;
    // Shows again, as they were, the windows cleanup_before_exit hid; any
    // thread; nothing happens when nothing was hidden.
    void restore_windows() const;
    // Ends the event loop with the given code.
    void exit(int code) const;

private:
    friend AppShared& app_shared(const ApplicationHandle& app);
    void manage_erased(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> state_erased(std::type_index type) const;

    std::shared_ptr<AppShared> shared_;
};

using SetupHook = std::function<Result<void>(const ApplicationHandle&)>;
// Makes the window-system backend once the core's state exists (see
// platform/app/backend.hpp and app_shared.hpp); fails when the window system cannot be reached.
using BackendFactory = std::function<Result<std::unique_ptr<Backend>>(AppShared&)>;

class AppBuilder {
public:
    AppBuilder();
    ~AppBuilder();
    AppBuilder(AppBuilder&&) noexcept;

    // A plug-in under a name already present replaces it and goes to the end.
    AppBuilder& add_plugin(std::unique_ptr<Plugin> plugin);
    AppBuilder& setup(SetupHook hook);
    // The window-system backend the application runs on; the program picks it.
    AppBuilder& backend(BackendFactory factory);
    std::vector<std::string> plugin_names() const;

    // Builds the application and runs the event loop on this (main) thread.
    // Returns only when building fails. When the loop ends normally the
    // process exits with the loop's code; a panic held by the loop is raised
    // again here.
    Result<void> run(ApplicationContext context, std::vector<std::string> args);

private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
    SetupHook setup_;
    BackendFactory backend_;
};

}  // namespace platform
