// The window registry: building windows, requests from any thread, queries,
// keys, and hiding every window before the process ends.
#include "platform/gtk/gtk_backend.hpp"

#include <chrono>
#include <future>

#include "platform/app/app_shared.hpp"
#include "platform/app/bridge.hpp"
#include "platform/app/data_directory.hpp"
#include "platform/app/entry.hpp"

namespace platform::gtk {

namespace {

// The engine's own reload keys (F5, Ctrl+R; Ctrl+F5 past the cache), and the
// toolkit's inspector shortcuts kept shut unless developer tools are on.
gboolean on_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    bool ctrl = state & GDK_CONTROL_MASK, shift = state & GDK_SHIFT_MASK, alt = state & GDK_ALT_MASK;
    // Lowering first lets a Shift- or Caps-Lock-changed letter such as GDK_KEY_I match the
    // lowercase constants below.
    guint k = gdk_keyval_to_lower(keyval);
    // This check comes before the Alt/Shift return below because the inspector shortcuts include
    // Shift; returning TRUE swallows the key so neither the toolkit nor the page sees it.
    if (!w->page.devtools && ctrl && shift && (k == GDK_KEY_i || k == GDK_KEY_d)) return TRUE;
    // With Alt or Shift held nothing else here applies, so Shift+F5 or Ctrl+Shift+R reach the page
    // untouched.
    if (alt || shift) return FALSE;
    // Ctrl+F5 must be tested before the plain F5 case below, which would also match it and do an
    // ordinary reload.
    if (k == GDK_KEY_F5 && ctrl) {
        webkit_web_view_reload_bypass_cache(w->view);
        return TRUE;
    }
    if (k == GDK_KEY_F5 || (ctrl && k == GDK_KEY_r)) {
        webkit_web_view_reload(w->view);
        return TRUE;
    }
    return FALSE;
}

// Runs when the toolkit destroys the window, whether closed by the user or by a Close request; it
// takes the label out of every registry and drops the record.
void on_window_destroy(GtkWidget* window, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    GtkBackend* b = w->backend;
    {
        // labels_ is what has_window and window_labels read from other threads, so it changes only
        // under mutex_, and it goes first so that new requests are refused from here on.
        std::lock_guard lock(b->mutex_);
        b->labels_.erase(w->label);
    }
    // The window has let go of its view by now; the record's reference keeps
    // it until nothing of it can reach the record, then the page ends with it.
    b->disconnect_view(*w);
    // Nulling the field while dropping the reference taken in build_window leaves no stale view
    // pointer in the record.
    g_object_unref(std::exchange(w->view, nullptr));
    g_signal_handlers_disconnect_by_data(window, w);
    b->hidden_.erase(w->label);
    // Extracting takes the record out of windows_ before it is destroyed, so the map no longer
    // lists it while its destructor runs.
    auto node = b->windows_.extract(w->label);
    // Releasing the window's handlers may release the last handle copies.
    node = {};
}

// The start address is chosen in order: an explicit URL in the window's configuration, then the
// build's frontend address joined to the page with exactly one '/' (a trailing slash is added only
// when missing), then the page under LOCAL_PAGE_HOST over plain http.
std::string start_address(const WindowConfiguration& cfg, const AppConfig& config) {
    if (cfg.url.url) return cfg.url.url->str();
    if (auto& fe = config.build_section.frontend_address; fe && fe->url)
        return fe->url->str() + (fe->url->str().ends_with("/") ? "" : "/") + cfg.url.page;
    return "http://" + std::string(LOCAL_PAGE_HOST) + "/" + cfg.url.page;
}

}  // namespace

// Refuses a duplicate label or an invalid icon before any widget is made; otherwise it builds the
// record, its view and window, wires the signals, registers the label and starts loading.
Result<void> GtkBackend::build_window(WindowBuildRequest request) {
    auto& cfg = request.config;
    if (windows_.contains(cfg.label)) return fail("a window with label `" + cfg.label + "` already exists");
    // An icon in the request wins over the context's default window icon; if neither is set the
    // window gets none.
    std::optional<RgbaImage> icon = request.icon ? request.icon : shared_.context.default_window_icon;
    if (icon)
        if (auto r = icon->validate(); !r) return r;

    auto w = std::make_unique<NativeWindow>();
    w->backend = this;
    w->label = cfg.label;
    w->icon = icon;
    // Developer tools default to off, and JavaScript is on unless the configuration disables it.
    w->page = PageSetup{cfg.user_agent, cfg.devtools.value_or(false), !cfg.javascript_disabled, std::move(request.scripts)};
    // A position is kept only when the request asks for one; a missing x or y counts as 0.
    if (request.has_position) w->position = std::pair(int(cfg.x.value_or(0)), int(cfg.y.value_or(0)));
    if (request.on_navigation) w->on_navigation = std::make_shared<NavigationHandler>(std::move(request.on_navigation));
    if (request.on_new_window) w->on_new_window = std::make_shared<NewWindowHandler>(std::move(request.on_new_window));
    if (request.on_title) w->on_title = std::make_shared<DocumentTitleHandler>(std::move(request.on_title));

    // A window for a page's request takes over the view the engine fills;
    // it keeps the opener's profile.
    bool engine_fills = false;
    // Three ways to get a view: the engine's pending view for a page's request, a new view in the
    // given session, or a new view in a session chosen from the configuration.
    if (auto& env = request.environment) {
        w->data_directory = env->data_directory;
        if (env->pending) {
            // The exchange clears the environment's pointer, so the record now holds that view's
            // reference alone.
            w->view = std::exchange(env->pending, nullptr);
            apply_page_setup(w->view, w->page);
            engine_fills = true;
        } else {
            w->view = create_web_view(w->page, env->session, nullptr);
        }
    } else {
        WebKitNetworkSession* session = session_for(cfg, w->data_directory);
        w->view = create_web_view(w->page, session, nullptr);
        // Only this function's own reference to the session is dropped here, once the view has
        // been made with it.
        g_object_unref(session);
    }

    w->window = gtk_application_window_new(app_);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(w->window), FALSE);
    gtk_window_set_title(GTK_WINDOW(w->window), cfg.title.c_str());
    w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_window_set_child(GTK_WINDOW(w->window), w->box);
    gtk_widget_set_vexpand(GTK_WIDGET(w->view), TRUE);
    gtk_widget_set_hexpand(GTK_WIDGET(w->view), TRUE);
    gtk_box_append(GTK_BOX(w->box), GTK_WIDGET(w->view));
    // This comes before the default size below, which adds the menu bar's height.
    show_menu(*w);
    // The inner size is the web view's own area; the menu bar comes on top of it.
    gtk_window_set_default_size(GTK_WINDOW(w->window), int(cfg.width), int(cfg.height) + menubar_height(*w));
    // A -1 leaves that axis without a minimum when only one of the two is set.
    if (cfg.min_width || cfg.min_height)
        gtk_widget_set_size_request(GTK_WIDGET(w->view), int(cfg.min_width.value_or(-1)),
                                    int(cfg.min_height.value_or(-1)));
    gtk_window_set_resizable(GTK_WINDOW(w->window), cfg.resizable);
    gtk_window_set_decorated(GTK_WINDOW(w->window), cfg.decorations);
    gtk_window_set_deletable(GTK_WINDOW(w->window), cfg.closable);
    if (cfg.maximized) gtk_window_maximize(GTK_WINDOW(w->window));
    if (cfg.fullscreen) gtk_window_fullscreen(GTK_WINDOW(w->window));

    // The record's address stays the same after the unique_ptr moves into windows_, so the signal
    // handlers can hold this plain pointer.
    NativeWindow* raw = w.get();
    GtkEventController* keys = gtk_event_controller_key_new();
    // Before the page sees them, as the engine's own shortcuts would be.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), raw);
    gtk_widget_add_controller(w->window, keys);

    // The icon is set on realize because the X11 window it is written to exists only from then on.
    g_signal_connect(w->window, "realize", LAMBDA_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                         auto* nw = static_cast<NativeWindow*>(data);
                         if (nw->icon) apply_x11_icon(widget, *nw->icon);
                     }),
                     raw);
    // The position is applied on map, so a window shown again after restore_windows also goes back
    // to its recorded place.
    g_signal_connect(w->window, "map", LAMBDA_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                         auto* nw = static_cast<NativeWindow*>(data);
                         if (nw->position) apply_x11_position(widget, nw->position->first, nw->position->second);
                     }),
                     raw);
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_window_destroy), raw);

    connect_view(*w);

    {
        // The label is registered before the record enters windows_, under the same lock other
        // threads use to test it.
        std::lock_guard lock(mutex_);
        labels_.insert(cfg.label);
    }
    windows_.emplace(cfg.label, std::move(w));

    // A window that starts at exactly about:blank is left for the engine to fill.
    std::string start = start_address(cfg, shared_.context.config);
    // A view the engine fills, or a start of exactly about:blank, gets no load here.
    if (!engine_fills && start != "about:blank") webkit_web_view_load_uri(raw->view, start.c_str());
    if (cfg.visible) gtk_window_present(GTK_WINDOW(raw->window));
    return {};
}

bool GtkBackend::has_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    return labels_.contains(label);
}

std::vector<std::string> GtkBackend::window_labels() {
    std::lock_guard lock(mutex_);
    return {labels_.begin(), labels_.end()};
}

// Checks the label under the lock from any thread, then runs the change on the event loop; it
// fails only for an unknown label or an ended loop.
Result<void> GtkBackend::window_request(const std::string& label, WindowChangeRequest request) {
    if (!has_window(label)) return fail("window not found: " + label);
    bool posted = post([this, label, request = std::move(request)] {
        // The window may have been destroyed between the check and this task, so it is looked up
        // again and the request is dropped silently when gone.
        auto it = windows_.find(label);
        if (it == windows_.end()) return;
        GtkWindow* win = GTK_WINDOW(it->second->window);
        switch (request.kind) {
            case WindowChangeRequest::Kind::SetTitle: gtk_window_set_title(win, request.text.c_str()); break;
            // Closing goes through the toolkit's close path, which may end in on_window_destroy.
            case WindowChangeRequest::Kind::Close: gtk_window_close(win); break;
            case WindowChangeRequest::Kind::Hide: gtk_widget_set_visible(GTK_WIDGET(win), FALSE); break;
            case WindowChangeRequest::Kind::Show: gtk_window_present(win); break;
        }
    });
    if (!posted) return fail("the event loop has ended");
    return {};
}

// Width and height come from the web view, not the window, matching the inner size build_window
// takes from the configuration.
Result<WindowInfo> GtkBackend::window_info(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail("window not found: " + label);
    auto& w = *it->second;
    WindowInfo info;
    if (const char* t = gtk_window_get_title(GTK_WINDOW(w.window))) info.title = t;
    if (const char* u = webkit_web_view_get_uri(w.view)) info.url = u;
    info.width = gtk_widget_get_width(GTK_WIDGET(w.view));
    info.height = gtk_widget_get_height(GTK_WIDGET(w.view));
    // Off X11 there is no position, so x and y keep WindowInfo's defaults.
    if (auto pos = x11_position(w.window)) std::tie(info.x, info.y) = *pos;
    info.visible = gtk_widget_get_visible(w.window);
    info.shows_menu = w.menubar != nullptr;
    info.icon = w.icon;
    info.data_directory = w.data_directory;
    if (const char* ua = webkit_settings_get_user_agent(webkit_web_view_get_settings(w.view))) info.user_agent = ua;
    return info;
}

Result<void> GtkBackend::window_eval(const std::string& label, const std::string& script) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail("window not found: " + label);
    // Nothing is passed for cancellation or completion, so the script's result and any error are
    // never reported back.
    webkit_web_view_evaluate_javascript(it->second->view, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

// Hides only the windows now visible and records each one's place in hidden_, so restore_windows
// re-shows just those.
void GtkBackend::hide_all_windows() {
    auto hide = [this] {
        for (auto& [label, w] : windows_) {
            if (!gtk_widget_get_visible(w->window)) continue;
            hidden_[label] = x11_position(w->window);
            gtk_widget_set_visible(w->window, FALSE);
        }
    };
    // On the loop's own thread it runs at once; waiting below for a posted task would block the
    // loop that has to run it.
    if (on_main_thread()) {
        hide();
        return;
    }
    // The promise is shared with the task because the task may run after this function has given
    // up waiting and returned.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    if (!post([hide, done] {
            hide();
            done->set_value();
        }))
        return;  // the loop has ended: no window is shown any more
    // Waits at most options_.cleanup_wait, then goes on even if the windows are still shown.
    if (future.wait_for(options_.cleanup_wait) == std::future_status::ready) return;
    stderr_print("cleanup before exit: the event loop did not answer within " +
                 std::to_string(options_.cleanup_wait.count()) +
                 " ms; going on with the windows still shown (they are hidden once the loop gets to it)\n");
}

void GtkBackend::restore_windows() {
    auto restore = [this] {
        for (auto& [label, place] : hidden_) {
            auto it = windows_.find(label);
            if (it == windows_.end()) continue;
            // Back where it stood: the window system may place a re-shown window anew.
            if (place) it->second->position = place;
            gtk_widget_set_visible(it->second->window, TRUE);
        }
        // Clearing it means a second call re-shows nothing.
        hidden_.clear();
    };
    // Off the loop thread the restore is posted without waiting for it to finish.
    if (on_main_thread()) restore();
    else post(restore);
}

}  // namespace platform::gtk
