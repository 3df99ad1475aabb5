/*
 * Implements the application handle, the shared core state's helpers and the builder.
 * AppBuilder::run gathers the context, arguments and plug-ins into one AppShared and has the
 * backend factory build the backend from it. It then initialises the plug-ins and hands control to
 * the backend's event loop, whose ready callback creates the configured windows and runs the setup
 * hook. Every handle holds a shared pointer to that AppShared, so handles on any thread see the
 * same state. Window and menu calls reach the backend through it and first check whether it is
 * absent.
 */
#include <algorithm>

#include "platform/app/app_shared.hpp"
#include "platform/app/entry.hpp"

namespace platform {

// Panic is thrown rather than the process being ended, so a loop that guards its callbacks can
// hold it and raise it again from run.
void panic(const std::string& message) { throw Panic(message); }

const AppConfig& ApplicationHandle::config() const { return shared_->context.config; }
const PackageInfo& ApplicationHandle::package_info() const { return shared_->context.package_info; }
const std::vector<std::string>& ApplicationHandle::args() const { return shared_->args; }
const std::optional<RgbaImage>& ApplicationHandle::default_window_icon() const {
    return shared_->context.default_window_icon;
}

// Without a backend, fn is dropped and false comes back, the same as after the loop has ended.
bool ApplicationHandle::post(std::function<void()> fn) const {
    return shared_->backend && shared_->backend->post(std::move(fn));
}
bool ApplicationHandle::on_main_thread() const { return shared_->backend && shared_->backend->on_main_thread(); }

void ApplicationHandle::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
    std::lock_guard lock(shared_->states_mutex);
    // try_emplace keeps the first value managed for a type, so a later manage of the same type is
    // ignored rather than replacing it.
    shared_->states.try_emplace(type, std::move(value));
}
std::shared_ptr<void> ApplicationHandle::state_erased(std::type_index type) const {
    std::lock_guard lock(shared_->states_mutex);
    auto it = shared_->states.find(type);
    // An unmanaged type gives an empty pointer, which try_state passes on and state panics on.
    return it == shared_->states.end() ? nullptr : it->second;
}

std::optional<WebViewWindow> ApplicationHandle::get_webview_window(std::string_view label) const {
    std::string l(label);
    // Both a missing backend and a label the backend does not know give no window.
    if (!shared_->backend || !shared_->backend->has_window(l)) return std::nullopt;
    return WebViewWindow(*this, l);
}
std::vector<WebViewWindow> ApplicationHandle::webview_windows() const {
    std::vector<WebViewWindow> out;
    if (shared_->backend)
        for (auto& l : shared_->backend->window_labels()) out.emplace_back(*this, l);
    return out;
}

AppShared& app_shared(const ApplicationHandle& app) { return *app.shared_; }

Result<void> require_main_thread(const AppShared& shared, std::string_view operation) {
    // The backend test comes first, so the main-thread test never touches a null backend.
    if (!shared.backend) return fail("the application has no window system");
    if (!shared.backend->on_main_thread()) return fail(std::string(operation) + " must be called on the main thread");
    return {};
}

void AppShared::dispatch_menu_event(const MenuEvent& event) {
    ApplicationHandle app = handle();
    // A listener may register another: walk by index over a stable count.
    for (std::size_t i = 0, n = menu_listeners.size(); i < n; ++i) menu_listeners[i](app, event);
}

std::vector<std::string> AppShared::plugin_page_scripts() const {
    std::vector<std::string> scripts;
    for (auto& plugin : plugins)
        for (auto& s : plugin->page_scripts()) scripts.push_back(std::move(s));
    return scripts;
}

Result<void> ApplicationHandle::set_menu(const Menu& menu) const {
    if (auto r = require_main_thread(*shared_, "ApplicationHandle::set_menu"); !r) return r;
    return shared_->backend->set_menu(menu);
}
Result<void> ApplicationHandle::on_menu_event(MenuListener listener) const {
    if (auto r = require_main_thread(*shared_, "ApplicationHandle::on_menu_event"); !r) return r;
    shared_->menu_listeners.push_back(std::move(listener));
    return {};
}
void ApplicationHandle::cleanup_before_exit() const {
    if (shared_->backend) shared_->backend->hide_all_windows();
}
void ApplicationHandle::restore_windows() const {
    if (shared_->backend) shared_->backend->restore_windows();
}
void ApplicationHandle::exit(int code) const {
    if (shared_->backend) shared_->backend->exit(code);
}

AppBuilder::AppBuilder() = default;
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::add_plugin(std::unique_ptr<Plugin> plugin) {
    auto name = plugin->name();
    // Removing the old plug-in before appending keeps names unique: adding a, b, then a again
    // leaves the order b, a.
    std::erase_if(plugins_, [&](const auto& p) { return p->name() == name; });
    plugins_.push_back(std::move(plugin));
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::backend(BackendFactory factory) {
    backend_ = std::move(factory);
    return *this;
}

std::vector<std::string> AppBuilder::plugin_names() const {
    std::vector<std::string> names;
    for (auto& p : plugins_) names.push_back(p->name());
    return names;
}

Result<void> AppBuilder::run(ApplicationContext context, std::vector<std::string> args) {
    auto shared = std::make_shared<AppShared>();
    shared->context = std::move(context);
    shared->args = std::move(args);
    shared->plugins = std::move(plugins_);
    if (!backend_) return fail("no window-system backend was given to the application builder");
    // The factory receives the shared state before the backend is stored in it, so during
    // construction shared.backend is still empty.
    auto backend = backend_(*shared);
    if (!backend) return std::unexpected(backend.error());
    shared->backend = std::move(*backend);
    ApplicationHandle app = shared->handle();

    for (auto& plugin : shared->plugins) {
        auto& plugins_cfg = shared->context.config.plugins;
        auto it = plugins_cfg.find(plugin->name());
        // Each plug-in sees its own configuration entry, or null when the configuration does not
        // name it. The first failure stops the build, with its message prefixed by the plug-in's
        // name, and later plug-ins stay uninitialised.
        if (auto r = plugin->initialize(app, it == plugins_cfg.end() ? nullptr : &it->second); !r)
            return std::unexpected(Error{"plugin " + plugin->name() + ": " + r.error().message});
    }

    // The hook is moved out of the builder, so a second run of the same builder has no setup hook.
    SetupHook setup = std::move(setup_);
    int code = shared->backend->run([&] {
        // Only entries marked create are built, in list order and before the setup hook. Any
        // failure panics, which the loop holds and run raises again.
        for (auto& entry : shared->context.config.app_section.window_list) {
            if (!entry.create) continue;
            auto builder = WebViewWindowBuilder::from_config(app, entry);
            if (!builder) panic("Failed to setup app: " + builder.error().message);
            if (auto w = builder->build(); !w) panic("Failed to setup app: " + w.error().message);
        }
        if (setup)
            if (auto r = setup(app); !r) panic("Failed to setup app: " + r.error().message);
    });

    // This is reached only when the loop ends normally: plug-ins get on_exit in list order,
    // windows are hidden, and the process exits with the loop's code.
    for (auto& plugin : shared->plugins) plugin->on_exit(app);
    shared->backend->hide_all_windows();
    process_exit(code);
}

}  // namespace platform
