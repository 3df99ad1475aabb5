// Pages' new-window requests: the engine's view for the new page, the
// features the page asked for, and the handler's answer.
#include "platform/gtk/gtk_backend.hpp"

namespace platform {

BrowserEnvironment::~BrowserEnvironment() {
    if (pending) g_object_unref(pending);
    if (session) g_object_unref(session);
}

namespace gtk {

namespace {

using PendingRef = std::shared_ptr<PendingPopup>;

GdkRectangle geometry_of(WebKitWebView* view) {
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    return geometry;
}

}  // namespace

GtkWidget* GtkBackend::on_create(NativeWindow& opener, WebKitWebView* opener_view, WebKitNavigationAction* action) {
    if (!opener.on_new_window) return nullptr;
    auto env = std::make_shared<BrowserEnvironment>();
    env->session = WEBKIT_NETWORK_SESSION(g_object_ref(webkit_web_view_get_network_session(opener_view)));
    env->data_directory = opener.data_directory;
    // Set up like its opener until the handler's window says otherwise.
    env->pending = create_web_view(opener.page, nullptr, opener_view);

    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto popup = std::make_shared<PendingPopup>(PendingPopup{this, opener.on_new_window, env, uri ? uri : "", {}});

    // The engine sets what the page asked for as soon as this handler returns,
    // and only later its own guesses for the rest (the opener's size, or a
    // 100x100 minimum); a high-priority idle sees the geometry in between.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer data) -> gboolean {
            auto& p = **static_cast<PendingRef*>(data);
            if (p.environment->pending && !p.requested) p.requested = geometry_of(p.environment->pending);
            return G_SOURCE_REMOVE;
        },
        new PendingRef(popup), +[](gpointer data) { delete static_cast<PendingRef*>(data); });

    g_signal_connect_data(
        env->pending, "ready-to-show", LAMBDA_CALLBACK(+[](WebKitWebView* view, gpointer data) {
            PendingRef p = *static_cast<PendingRef*>(data);
            // Answered once; the request then lets go of the opener's handler.
            g_signal_handlers_disconnect_by_data(view, data);
            p->backend->on_ready_to_show(*p);
        }),
        new PendingRef(popup), +[](gpointer data, GClosure*) { delete static_cast<PendingRef*>(data); },
        GConnectFlags(0));
    return GTK_WIDGET(env->pending);
}

void GtkBackend::on_ready_to_show(PendingPopup& popup) {
    auto env = popup.environment;
    if (!env->pending) return;  // already taken
    // Should the idle not have run yet, the engine's guesses are all there is.
    GdkRectangle geometry = popup.requested ? *popup.requested : geometry_of(env->pending);
    NewWindowFeatures features;
    // The engine leaves what the page did not ask for at 0 (and treats a 0
    // size as no size at all).
    features.has_size = geometry.width > 0 && geometry.height > 0;
    features.width = geometry.width;
    features.height = geometry.height;
    features.has_position = geometry.x != 0 || geometry.y != 0;
    features.x = geometry.x;
    features.y = geometry.y;
    features.environment = env;

    // An address that cannot be read is refused like one the handler denies.
    auto url = Url::parse(popup.url.empty() ? "about:blank" : popup.url);
    NewWindowAnswer answer = NewWindowAnswer::deny();
    if (url) {
        auto handler = popup.handler;
        guarded([&] { answer = (*handler)(*url, std::move(features)); });
    }
    if (answer.kind == NewWindowAnswer::Kind::Allow && env->pending) {
        WindowBuildRequest request;
        request.config.label = "popup-" + std::to_string(reinterpret_cast<std::uintptr_t>(env->pending));
        request.config.title = "";
        request.config.url = WindowAddress::from_text("about:blank");
        request.environment = env;
        (void)build_window(std::move(request));
    }
    // Denied, or not taken over: the engine's view goes away unshown.
    if (env->pending) {
        WebKitWebView* view = env->pending;
        env->pending = nullptr;
        webkit_web_view_try_close(view);
        g_object_unref(view);
    }
}

}  // namespace gtk
}  // namespace platform
