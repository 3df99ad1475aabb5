// The GTK 4 + WebKitGTK 6.0 backend: event loop, windows, web views, menus.
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <X11/Xatom.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "platform/app/backend.hpp"
#include "platform/app/entry.hpp"
#include "platform/app/testing.hpp"

// Captureless lambdas as signal handlers; variadic so commas inside them are fine.
#define LAMBDA_CALLBACK(...) reinterpret_cast<GCallback>(__VA_ARGS__)

namespace platform {

// A window asked for by a page: the opener and the engine's new view, which
// waits here until a window takes it over.
struct BrowserEnvironment {
    // Each pointer holds a strong reference, which the destructor releases. A window that takes
    // over the pending view sets pending to null, so its reference moves with the view instead of
    // being dropped here.
    WebKitWebView* opener = nullptr;
    WebKitWebView* pending = nullptr;

    ~BrowserEnvironment() {
        if (pending) g_object_unref(pending);
        if (opener) g_object_unref(opener);
    }
};

namespace testing {
namespace {
// When set and returning a message, build_window fails with that message after its label and icon
// checks, before any widget or view is made.
std::function<std::optional<std::string>(const WindowSpec&)>& build_fault() {
    static std::function<std::optional<std::string>(const WindowSpec&)> fault;
    return fault;
}
}  // namespace
void set_window_build_fault(std::function<std::optional<std::string>(const WindowSpec&)> fault) {
    build_fault() = std::move(fault);
}
}  // namespace testing

namespace {

// Owned by windows_. Its address is handed to signal handlers, so it must stay in place until the
// destroy handler extracts it.
struct NativeWindow {
    std::string label;
    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
    GtkWidget* menubar = nullptr;
    WebKitWebView* view = nullptr;
    std::optional<RgbaImage> icon;
    std::filesystem::path data_directory;
    bool has_position = false;
    int x = 0, y = 0;
    bool devtools = false;
    // Shared so that a request raised while the window goes away keeps them alive.
    std::shared_ptr<NavigationHandler> on_navigation;
    std::shared_ptr<NewWindowHandler> on_new_window;
    std::shared_ptr<DocumentTitleHandler> on_title;
};

class GtkBackend;

// Carries the create signal's data to ready-to-show. It is owned by that signal's closure and
// deleted when the closure is destroyed.
struct PendingPopup {
    GtkBackend* backend;
    std::shared_ptr<NewWindowHandler> handler;
    std::shared_ptr<BrowserEnvironment> environment;
    std::string url;
};


// Gives nothing when the widget has no surface yet or is not on X11; the X11 helpers below then do
// nothing.
std::optional<std::pair<Display*, Window>> x11_window(GtkWidget* widget) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return std::nullopt;
    Display* dpy = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    return std::pair(dpy, gdk_x11_surface_get_xid(surface));
}

// The window manager's icon: width, height, then ARGB pixels, one per long.
void apply_x11_icon(GtkWidget* widget, const RgbaImage& icon) {
    auto xw = x11_window(widget);
    if (!xw) return;
    auto px = icon.bytes();
    std::vector<unsigned long> data;
    // The two leading longs hold the width and height, followed by one long per pixel.
    data.reserve(2 + std::size_t(icon.width) * icon.height);
    data.push_back(icon.width);
    data.push_back(icon.height);
    // Stops at whole pixels. Each RGBA quadruple becomes one ARGB value: bytes 11 22 33 FF give
    // 0xFF112233.
    for (std::size_t i = 0; i + 3 < px.size(); i += 4)
        data.push_back((unsigned long)px[i + 3] << 24 | (unsigned long)px[i] << 16 | (unsigned long)px[i + 1] << 8 |
                       px[i + 2]);
    auto [dpy, xid] = *xw;
    // With format 32, Xlib takes the data as longs, so the last argument is the element count, not
    // the byte count.
    XChangeProperty(dpy, xid, XInternAtom(dpy, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
}

// GTK 4 cannot place a toplevel; on X11 its surface can be moved directly.
void apply_x11_position(GtkWidget* widget, int x, int y) {
    if (auto xw = x11_window(widget)) {
        // The flush sends the move at once instead of leaving it queued until the next request.
        XMoveWindow(xw->first, xw->second, x, y);
        XFlush(xw->first);
    }
}

std::optional<std::pair<int, int>> x11_position(GtkWidget* widget) {
    auto xw = x11_window(widget);
    if (!xw) return std::nullopt;
    auto [dpy, xid] = *xw;
    int x = 0, y = 0;
    Window child;
    // Translating the window's own origin into root-window coordinates gives its position on the
    // screen.
    XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    return std::pair(x, y);
}

class GtkBackend final : public Backend {
public:
    // The thread that constructs the backend becomes the one on_main_thread checks against, so it
    // must also be the thread that later calls run.
    GtkBackend(AppShared& shared, GtkApplication* app) : shared_(shared), app_(app) {
        main_thread_ = std::this_thread::get_id();
    }

    int run(std::function<void()> on_ready) override {
        on_ready_ = std::move(on_ready);
        g_signal_connect(app_, "activate", LAMBDA_CALLBACK(+[](GApplication*, gpointer self) {
                             auto* b = static_cast<GtkBackend*>(self);
                             // Keeps the application alive while the hook builds the first window.
                             g_application_hold(G_APPLICATION(b->app_));
                             b->guarded(b->on_ready_);
                             g_application_release(G_APPLICATION(b->app_));
                         }),
                         this);
        // Blocks until the application quits. After it returns, ended_ makes post refuse further
        // jobs.
        int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        // A panic held by guarded is rethrown only after the loop has returned. Otherwise a code
        // given to exit takes the place of the application's own status.
        if (held_) std::rethrow_exception(held_);
        return exit_code_ ? *exit_code_ : status;
    }

    // Returns false once run has returned, so the caller can tell that the job was dropped.
    bool post(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex_);
            if (ended_) return false;
        }
        // The heap job is freed by the destroy notify, whether or not it ran.
        struct Job {
            GtkBackend* self;
            std::function<void()> fn;
        };
        // One primitive and one priority, so that requests run in posting order.
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
                auto* job = static_cast<Job*>(data);
                job->self->guarded(job->fn);
                return G_SOURCE_REMOVE;
            },
            new Job{this, std::move(fn)}, +[](gpointer data) { delete static_cast<Job*>(data); });
        return true;
    }

    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

    void exit(int code) override {
        // From another thread the call re-posts itself. If the loop has already ended, that post
        // fails and nothing happens.
        if (!on_main_thread()) {
            post([this, code] { exit(code); });
            return;
        }
        exit_code_ = code;
        g_application_quit(G_APPLICATION(app_));
    }

    // Only the first exception is kept, and the application is told to quit. Every later callback
    // is skipped, and run rethrows the kept exception.
    void guarded(const std::function<void()>& fn) override {
        if (held_) return;  // the loop is ending with a held panic: skip later callbacks
        try {
            fn();
        } catch (...) {
            held_ = std::current_exception();
            g_application_quit(G_APPLICATION(app_));
        }
    }

    // The whole new model is built before it is swapped in. Each submenu model is unreffed after
    // being appended because the bar holds its own reference. Every open window then gets a new
    // menu bar, and only after that is the previous model released.
    Result<void> set_menu(const Menu& menu) override {
        GMenu* bar = g_menu_new();
        for (auto& sub : menu.submenus) {
            GMenu* m = menu_model(sub);
            g_menu_append_submenu(bar, sub.text.c_str(), G_MENU_MODEL(m));
            g_object_unref(m);
        }
        GMenu* previous = menu_model_;
        menu_model_ = bar;
        for (auto& [label, w] : windows_) show_menu(*w);
        if (previous) g_object_unref(previous);
        return {};
    }

    Result<void> build_window(WindowSpec spec) override;

    // labels_ mirrors the window labels for use from any thread, while windows_ itself is read
    // only on the main thread.
    bool has_window(const std::string& label) override {
        std::lock_guard lock(mutex_);
        return labels_.contains(label);
    }

    std::vector<std::string> window_labels() override {
        std::lock_guard lock(mutex_);
        return {labels_.begin(), labels_.end()};
    }

    Result<void> window_request(const std::string& label, WindowRequest request) override {
        // The label is checked under the lock on the calling thread. The posted job looks the
        // window up again because the window may be destroyed between posting and running.
        if (!has_window(label)) return fail("window not found: " + label);
        bool posted = post([this, label, request = std::move(request)] {
            auto it = windows_.find(label);
            if (it == windows_.end()) return;
            GtkWindow* win = GTK_WINDOW(it->second->window);
            switch (request.kind) {
                case WindowRequest::Kind::SetTitle: gtk_window_set_title(win, request.text.c_str()); break;
                case WindowRequest::Kind::Close: gtk_window_close(win); break;
                case WindowRequest::Kind::Hide: gtk_widget_set_visible(GTK_WIDGET(win), FALSE); break;
                case WindowRequest::Kind::Show: gtk_window_present(win); break;
            }
        });
        if (!posted) return fail("the event loop has ended");
        return {};
    }

    Result<WindowInfo> window_info(const std::string& label) override {
        if (!on_main_thread()) return fail("window queries run on the main thread");
        auto it = windows_.find(label);
        if (it == windows_.end()) return fail("window not found: " + label);
        auto& w = *it->second;
        WindowInfo info;
        if (const char* t = gtk_window_get_title(GTK_WINDOW(w.window))) info.title = t;
        if (const char* u = webkit_web_view_get_uri(w.view)) info.url = u;
        // The size is the web view's, not the window's, so the menu bar and decorations are
        // excluded. This matches the inner size that build_window sets.
        info.width = gtk_widget_get_width(GTK_WIDGET(w.view));
        info.height = gtk_widget_get_height(GTK_WIDGET(w.view));
        // Off X11 the position fields keep WindowInfo's defaults.
        if (auto pos = x11_position(w.window)) std::tie(info.x, info.y) = *pos;
        info.visible = gtk_widget_get_visible(w.window);
        info.shows_menu = w.menubar != nullptr;
        info.icon = w.icon;
        info.data_directory = w.data_directory;
        if (const char* ua = webkit_settings_get_user_agent(webkit_web_view_get_settings(w.view))) info.user_agent = ua;
        return info;
    }

    Result<void> window_eval(const std::string& label, const std::string& script) override {
        if (!on_main_thread()) return fail("scripts are run from the main thread");
        auto it = windows_.find(label);
        if (it == windows_.end()) return fail("window not found: " + label);
        // No callback is passed, so the script's result and any error are dropped.
        webkit_web_view_evaluate_javascript(it->second->view, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        return {};
    }

    // From another thread it posts the hiding and waits for it. It returns at once if the loop has
    // ended.
    void hide_all_windows() override {
        auto hide = [this] {
            for (auto& [label, w] : windows_) gtk_widget_set_visible(w->window, FALSE);
        };
        if (on_main_thread()) {
            hide();
            return;
        }
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        if (!post([hide, done] {
                hide();
                done->set_value();
            }))
            return;
        // The wait ends when the job completes or after five seconds, whichever comes first; which
        // one happened is not checked.
        future.wait_for(std::chrono::seconds(5));
    }

private:
    // Each item gets a fresh application action named from a counter: the third item ever made
    // becomes menu-item-3, referred to as app.menu-item-3 in the model. Names therefore never
    // clash across submenus or across set_menu calls. Submenus are built recursively.
    GMenu* menu_model(const Submenu& sub) {
        GMenu* m = g_menu_new();
        for (auto& entry : sub.items) {
            if (auto* item = std::get_if<MenuItem>(&entry)) {
                std::string action = "menu-item-" + std::to_string(++action_counter_);
                GSimpleAction* a = g_simple_action_new(action.c_str(), nullptr);
                g_simple_action_set_enabled(a, item->enabled);
                // The copied id and the pair that holds it are freed by the closure's destroy
                // notify.
                auto* id = new std::string(item->id);
                g_signal_connect_data(
                    a, "activate", LAMBDA_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                        auto* self = static_cast<std::pair<GtkBackend*, std::string*>*>(data);
                        self->first->dispatch_menu_event(*self->second);
                    }),
                    new std::pair<GtkBackend*, std::string*>(this, id),
                    +[](gpointer data, GClosure*) {
                        auto* p = static_cast<std::pair<GtkBackend*, std::string*>*>(data);
                        delete p->second;
                        delete p;
                    },
                    GConnectFlags(0));
                // The action map keeps its own reference, so the local one is dropped.
                g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(a));
                g_object_unref(a);
                std::string detailed = "app." + action;
                g_menu_append(m, item->text.c_str(), detailed.c_str());
                if (!item->accelerator.empty()) {
                    const char* accels[] = {item->accelerator.c_str(), nullptr};
                    gtk_application_set_accels_for_action(app_, detailed.c_str(), accels);
                }
            } else {
                auto& child = std::get<Submenu>(entry);
                GMenu* cm = menu_model(child);
                g_menu_append_submenu(m, child.text.c_str(), G_MENU_MODEL(cm));
                g_object_unref(cm);
            }
        }
        return m;
    }

    // Native clicks reach the listeners from the event loop, with the item's id.
    void dispatch_menu_event(const std::string& id) {
        // Going through post runs the listeners under guarded, so an exception thrown by a
        // listener is held rather than escaping the GLib signal.
        post([this, id] {
            auto app = shared_.handle();
            for (auto& listener : shared_.menu_listeners) listener(app, MenuEvent{id});
        });
    }

    void show_menu(NativeWindow& w) {
        // Removing the old bar from the box releases it. Prepending places the new bar above the
        // web view.
        if (w.menubar) gtk_box_remove(GTK_BOX(w.box), w.menubar);
        w.menubar = nullptr;
        if (!menu_model_) return;
        w.menubar = gtk_popover_menu_bar_new_from_model(G_MENU_MODEL(menu_model_));
        gtk_box_prepend(GTK_BOX(w.box), w.menubar);
    }

    // Returns the bar's natural height, or 0 without a bar. build_window adds it to the requested
    // height.
    int menubar_height(NativeWindow& w) {
        if (!w.menubar) return 0;
        int min = 0, nat = 0;
        gtk_widget_measure(w.menubar, GTK_ORIENTATION_VERTICAL, -1, &min, &nat, nullptr, nullptr);
        return nat;
    }

    // An incognito window gets a fresh ephemeral session. A window without a data directory shares
    // the default session. Any other window shares the session of an earlier window with the same
    // resolved directory, or gets a new one. The caller always receives a reference of its own to
    // release, and the resolved path is written to resolved only in the directory case.
    WebKitNetworkSession* session_for(const WindowConfiguration& cfg, std::filesystem::path& resolved) {
        if (cfg.incognito) return webkit_network_session_new_ephemeral();
        if (!cfg.data_directory) return WEBKIT_NETWORK_SESSION(g_object_ref(webkit_network_session_get_default()));
        resolved = resolve_data_directory(*cfg.data_directory, cfg.label, local_data_dir());
        // Making the path absolute and normalizing it lets spellings such as data and
        // ./data/../data reach the same cached session.
        auto key = std::filesystem::absolute(resolved).lexically_normal();
        if (auto it = sessions_.find(key); it != sessions_.end()) return WEBKIT_NETWORK_SESSION(g_object_ref(it->second));
        std::error_code ec;
        std::filesystem::create_directories(key, ec);
        auto cache = key / "cache";
        WebKitNetworkSession* session = webkit_network_session_new(key.c_str(), cache.c_str());
        // Cookies stay in memory unless given a file of their own.
        auto cookies = key / "cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session),
                                                     cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        // The map keeps one reference for its cache, and the returned reference belongs to the
        // caller.
        sessions_.emplace(key, WEBKIT_NETWORK_SESSION(g_object_ref(session)));
        return session;
    }

    void connect_view(NativeWindow& w);
    void on_ready_to_show(PendingPopup& popup);

    AppShared& shared_;
    GtkApplication* app_;
    std::thread::id main_thread_;
    std::function<void()> on_ready_;
    std::exception_ptr held_;
    std::optional<int> exit_code_;

    std::mutex mutex_;  // guards ended_ and labels_
    bool ended_ = false;
    std::set<std::string> labels_;

    std::map<std::string, std::unique_ptr<NativeWindow>> windows_;  // main thread
    GMenu* menu_model_ = nullptr;
    unsigned action_counter_ = 0;
    std::map<std::filesystem::path, WebKitNetworkSession*> sessions_;
};

Result<void> GtkBackend::build_window(WindowSpec spec) {
    auto& cfg = spec.config;
    if (!on_main_thread()) return fail("windows are built on the main thread");
    if (windows_.contains(cfg.label)) return fail("a window with label `" + cfg.label + "` already exists");
    // A window's own icon takes precedence over the application default. An invalid icon stops the
    // build before anything is created.
    std::optional<RgbaImage> icon = spec.icon ? spec.icon : shared_.context.default_window_icon;
    if (icon)
        if (auto r = icon->validate(); !r) return r;
    if (auto& fault = testing::build_fault())
        if (auto message = fault(spec)) return fail(*message);

    auto w = std::make_unique<NativeWindow>();
    w->label = cfg.label;
    w->icon = icon;
    w->devtools = cfg.devtools.value_or(false);
    w->has_position = spec.has_position;
    // Coordinates arrive as doubles and are truncated to ints. They are applied on map only when
    // has_position is set.
    w->x = int(cfg.x.value_or(0));
    w->y = int(cfg.y.value_or(0));
    // Each handler is wrapped in a shared pointer. A signal handler copies the pointer before
    // calling it, so the handler outlives a window destroyed during the call.
    if (spec.on_navigation) w->on_navigation = std::make_shared<NavigationHandler>(std::move(spec.on_navigation));
    if (spec.on_new_window) w->on_new_window = std::make_shared<NewWindowHandler>(std::move(spec.on_new_window));
    if (spec.on_title) w->on_title = std::make_shared<DocumentTitleHandler>(std::move(spec.on_title));

    WebKitSettings* settings = webkit_settings_new();
    if (cfg.user_agent) webkit_settings_set_user_agent(settings, cfg.user_agent->c_str());
    webkit_settings_set_enable_developer_extras(settings, w->devtools);
    // Script requests for new windows reach the new-window handler.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_enable_javascript(settings, !cfg.javascript_disabled);

    WebKitUserContentManager* content = nullptr;
    // There are three sources for the view: the engine's pending view for a page's request, a new
    // view related to an opener, or a fresh view in this window's own session.
    if (spec.environment && spec.environment->pending) {
        // The engine already made this view for a page's request.
        w->view = spec.environment->pending;
        spec.environment->pending = nullptr;
        // The pending view was made with the opener's settings. The new window's settings replace
        // them.
        webkit_web_view_set_settings(w->view, settings);
        content = webkit_web_view_get_user_content_manager(w->view);
    } else if (spec.environment && spec.environment->opener) {
        content = webkit_user_content_manager_new();
        // A related view shares the opener's session and web process, so no session is chosen in
        // this branch.
        w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", spec.environment->opener,
                                               "settings", settings, "user-content-manager", content, nullptr));
        // Sinking gives the window one strong reference to the view. It is dropped after the box
        // takes its own reference.
        g_object_ref_sink(w->view);
        g_object_unref(content);
    } else {
        WebKitNetworkSession* session = session_for(cfg, w->data_directory);
        content = webkit_user_content_manager_new();
        w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "settings", settings,
                                               "user-content-manager", content, nullptr));
        g_object_ref_sink(w->view);
        g_object_unref(content);
        g_object_unref(session);
    }
    g_object_unref(settings);
    // In both environment branches data_directory is still empty, so a popup takes the directory
    // of the window whose view opened it. It stays empty if no open window has that view.
    if (spec.environment && w->data_directory.empty()) {
        // A popup keeps the opener's profile.
        for (auto& [label, other] : windows_)
            if (other->view == spec.environment->opener) w->data_directory = other->data_directory;
    }

    // The framework's scripts first, then the window's own, in order.
    std::vector<InitScript> scripts;
    // Plug-in scripts go into all frames, ahead of the window's own scripts. Every script is
    // injected at document start in this order.
    for (auto& plugin : shared_.plugins)
        for (auto& s : plugin->page_scripts()) scripts.push_back({s, true});
    for (auto& s : spec.scripts) scripts.push_back(s);
    for (auto& s : scripts) {
        WebKitUserScript* script = webkit_user_script_new(
            s.source.c_str(), s.all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    w->window = gtk_application_window_new(app_);
    // GTK's own application menu bar is turned off; show_menu places the shared menu inside the
    // box instead.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(w->window), FALSE);
    gtk_window_set_title(GTK_WINDOW(w->window), cfg.title.c_str());
    w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_window_set_child(GTK_WINDOW(w->window), w->box);
    gtk_widget_set_vexpand(GTK_WIDGET(w->view), TRUE);
    gtk_widget_set_hexpand(GTK_WIDGET(w->view), TRUE);
    gtk_box_append(GTK_BOX(w->box), GTK_WIDGET(w->view));
    g_object_unref(w->view);  // the box holds it now
    show_menu(*w);
    // The inner size is the web view's own area; the menu bar comes on top of it.
    gtk_window_set_default_size(GTK_WINDOW(w->window), int(cfg.width), int(cfg.height) + menubar_height(*w));
    // A value of -1 leaves that dimension unconstrained. The request is set on the view, so the
    // menu bar is not counted in the minimum.
    if (cfg.min_width || cfg.min_height)
        gtk_widget_set_size_request(GTK_WIDGET(w->view), int(cfg.min_width.value_or(-1)), int(cfg.min_height.value_or(-1)));
    gtk_window_set_resizable(GTK_WINDOW(w->window), cfg.resizable);
    gtk_window_set_decorated(GTK_WINDOW(w->window), cfg.decorations);
    gtk_window_set_deletable(GTK_WINDOW(w->window), cfg.closable);
    if (cfg.maximized) gtk_window_maximize(GTK_WINDOW(w->window));
    if (cfg.fullscreen) gtk_window_fullscreen(GTK_WINDOW(w->window));

    if (!w->devtools) {
        // Keep the toolkit's own inspector shortcuts from opening developer tools.
        GtkEventController* keys = gtk_event_controller_key_new();
        gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
        g_signal_connect(keys, "key-pressed", LAMBDA_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer) -> gboolean {
                             bool ctrl_shift = (state & GDK_CONTROL_MASK) && (state & GDK_SHIFT_MASK);
                             guint k = gdk_keyval_to_lower(keyval);
                             return ctrl_shift && (k == GDK_KEY_i || k == GDK_KEY_d);
                         }),
                         nullptr);
        gtk_widget_add_controller(w->window, keys);
    }

    NativeWindow* raw = w.get();
    // The icon is applied on realize because the X window exists from then on.
    g_signal_connect(w->window, "realize", LAMBDA_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                         auto* nw = static_cast<NativeWindow*>(data);
                         if (nw->icon) apply_x11_icon(widget, *nw->icon);
                     }),
                     raw);
    // The position is applied on every map, because GTK itself places the window when it maps.
    g_signal_connect(w->window, "map", LAMBDA_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                         auto* nw = static_cast<NativeWindow*>(data);
                         if (nw->has_position) apply_x11_position(widget, nw->x, nw->y);
                     }),
                     raw);
    struct DestroyCtx {
        GtkBackend* self;
        std::string label;
    };
    // The label leaves labels_ first, so other threads stop seeing the window. The NativeWindow is
    // then extracted from windows_ and destroyed.
    g_signal_connect_data(
        w->window, "destroy", LAMBDA_CALLBACK(+[](GtkWidget*, gpointer data) {
            auto* ctx = static_cast<DestroyCtx*>(data);
            {
                std::lock_guard lock(ctx->self->mutex_);
                ctx->self->labels_.erase(ctx->label);
            }
            // The node is reset only after the entry has left the map, so any code run by
            // releasing the handlers finds no stale window under this label.
            auto node = ctx->self->windows_.extract(ctx->label);
            // Releasing the window's handlers may release the last handle copies.
            node = {};
        }),
        new DestroyCtx{this, cfg.label}, +[](gpointer data, GClosure*) { delete static_cast<DestroyCtx*>(data); },
        GConnectFlags(0));

    // The signals are connected before the first load, so the very first navigation already goes
    // through the navigation handler.
    connect_view(*w);

    {
        std::lock_guard lock(mutex_);
        labels_.insert(cfg.label);
    }
    windows_.emplace(cfg.label, std::move(w));

    // A window that starts at exactly about:blank is left for the engine to fill.
    bool navigate = !(spec.environment && spec.environment->opener);
    std::string start;
    if (cfg.url.url) start = cfg.url.url->str();
    else if (auto& fe = shared_.context.config.build_section.frontend_address; fe && fe->url)
        start = fe->url->str() + (fe->url->str().ends_with("/") ? "" : "/") + cfg.url.page;
    else start = "http://localhost/" + cfg.url.page;
    if (navigate && start != "about:blank") webkit_web_view_load_uri(raw->view, start.c_str());
    if (cfg.visible) gtk_window_present(GTK_WINDOW(raw->window));
    return {};
}

// One ViewCtx is shared by all four handlers. It is freed with the decide-policy closure, and it
// points at the NativeWindow, which lives until the window's destroy handler runs.
void GtkBackend::connect_view(NativeWindow& w) {
    struct ViewCtx {
        GtkBackend* self;
        NativeWindow* window;
    };
    auto* ctx = new ViewCtx{this, &w};
    g_signal_connect_data(
        w.view, "decide-policy",
        LAMBDA_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) -> gboolean {
            auto* c = static_cast<ViewCtx*>(data);
            // Only navigation actions go to the handler. Returning FALSE leaves every other
            // decision, and every view without a handler, to the engine's default.
            if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
            if (!c->window->on_navigation) return FALSE;
            auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            auto url = Url::parse(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
            bool allow = true;
            auto handler = c->window->on_navigation;
            // An unparsable URL is allowed without asking. If the handler throws, allow stays true
            // and guarded holds the exception.
            if (url) c->self->guarded([&] { allow = (*handler)(*url); });
            if (allow) webkit_policy_decision_use(decision);
            else webkit_policy_decision_ignore(decision);
            return TRUE;
        }),
        ctx, +[](gpointer data, GClosure*) { delete static_cast<ViewCtx*>(data); }, GConnectFlags(0));

    g_signal_connect(w.view, "create", LAMBDA_CALLBACK(+[](WebKitWebView* opener, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
                         auto* c = static_cast<ViewCtx*>(data);
                         // Returning null refuses the new window, so pages of a window without a
                         // new-window handler cannot open any.
                         if (!c->window->on_new_window) return nullptr;
                         // The window features are known only once the engine shows the
                         // new view, so the request goes to the handler then.
                         auto env = std::make_shared<BrowserEnvironment>();
                         env->opener = WEBKIT_WEB_VIEW(g_object_ref(opener));
                         // The pending view is related to the opener and uses its settings, so it
                         // shares the opener's web process and session. The sink leaves env as its
                         // only strong owner.
                         env->pending = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener,
                                                                     "settings", webkit_web_view_get_settings(opener), nullptr));
                         g_object_ref_sink(env->pending);
                         const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                         auto* popup = new PendingPopup{c->self, c->window->on_new_window, env, uri ? uri : ""};
                         g_signal_connect_data(
                             env->pending, "ready-to-show", LAMBDA_CALLBACK(+[](WebKitWebView*, gpointer d) {
                                 auto* p = static_cast<PendingPopup*>(d);
                                 p->backend->on_ready_to_show(*p);
                             }),
                             popup, +[](gpointer d, GClosure*) { delete static_cast<PendingPopup*>(d); },
                             GConnectFlags(0));
                         // The engine loads the requested page into the returned view and later
                         // emits ready-to-show on it.
                         return GTK_WIDGET(env->pending);
                     }),
                     ctx);

    g_signal_connect(w.view, "notify::title", LAMBDA_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
                         auto* c = static_cast<ViewCtx*>(data);
                         if (!c->window->on_title) return;
                         const char* t = webkit_web_view_get_title(view);
                         auto handler = c->window->on_title;
                         // The handler gets a handle addressed by label, built from the
                         // application's shared state.
                         WebViewWindow window(c->self->shared_.handle(), c->window->label);
                         c->self->guarded([&] { (*handler)(window, t ? t : ""); });
                     }),
                     ctx);

    // A page's window.close() closes the window.
    g_signal_connect(w.view, "close", LAMBDA_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         auto* c = static_cast<ViewCtx*>(data);
                         gtk_window_close(GTK_WINDOW(c->window->window));
                     }),
                     ctx);
}

void GtkBackend::on_ready_to_show(PendingPopup& popup) {
    auto env = popup.environment;
    // ready-to-show may arrive after a window has already adopted the view; nothing is left to do
    // then.
    if (!env->pending) return;  // already taken
    NewWindowFeatures features;
    WebKitWindowProperties* props = webkit_web_view_get_window_properties(env->pending);
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(props, &geometry);
    // The engine reports unrequested values as 0.
    features.has_size = geometry.width > 0 && geometry.height > 0;
    features.width = geometry.width;
    features.height = geometry.height;
    features.has_position = geometry.x != 0 || geometry.y != 0;
    features.x = geometry.x;
    features.y = geometry.y;
    // Carrying env in the features lets a window built from them adopt the pending view in
    // build_window.
    features.environment = env;

    // An empty or unparsable address becomes about:blank, so the handler always receives a valid
    // URL.
    auto url = Url::parse(popup.url.empty() ? "about:blank" : popup.url);
    if (!url) url = Url::parse("about:blank");
    NewWindowAnswer answer = NewWindowAnswer::deny();
    auto handler = popup.handler;
    // If the handler throws, answer stays deny.
    guarded([&] { answer = (*handler)(*url, std::move(features)); });
    // Allow builds an untitled window on the spot. With Create, the handler's own window, built
    // from these features, has already taken the pending view and left env->pending null.
    if (answer.kind == NewWindowAnswer::Kind::Allow && env->pending) {
        WindowSpec spec;
        // The label comes from the view's address, which no other live view shares.
        spec.config.label = "popup-" + std::to_string(reinterpret_cast<std::uintptr_t>(env->pending));
        spec.config.title = "";
        spec.config.url = WindowAddress::from_text("about:blank");
        spec.environment = env;
        (void)build_window(std::move(spec));
    }
    // Denied, or not taken over: the engine's view goes away unshown.
    if (env->pending) {
        WebKitWebView* view = env->pending;
        env->pending = nullptr;
        // The engine is asked to close the unshown view, and then the reference held since create
        // is released.
        webkit_web_view_try_close(view);
        g_object_unref(view);
    }
}

}  // namespace

Result<std::unique_ptr<Backend>> make_backend(AppShared& shared) {
    if (!gtk_init_check()) {
        // The error names the DISPLAY variable's value, or nothing when the variable is unset.
        const char* display = std::getenv("DISPLAY");
        return fail(std::string("failed to initialize the window system: cannot open display: ") +
                    (display ? display : ""));
    }
    const std::string& id = shared.context.config.app_identifier;
    GtkApplication* app =
        gtk_application_new(g_application_id_is_valid(id.c_str()) ? id.c_str() : nullptr, G_APPLICATION_NON_UNIQUE);
    return std::unique_ptr<Backend>(new GtkBackend(shared, app));
}

}  // namespace platform
