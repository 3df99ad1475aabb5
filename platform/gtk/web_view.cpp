// Web-view set-up: settings, profiles, scripts and the view's signals, the
// same for every view the backend makes.
#include "platform/gtk/gtk_backend.hpp"

#include "platform/app/app_shared.hpp"
#include "platform/app/data_directory.hpp"
#include "platform/gtk/bridge_transport.hpp"
#include "platform/gtk/print.hpp"

namespace platform::gtk {

namespace {

WebKitSettings* settings_for(const PageSetup& page) {
    WebKitSettings* settings = webkit_settings_new();
    if (page.user_agent) webkit_settings_set_user_agent(settings, page.user_agent->c_str());
    webkit_settings_set_enable_developer_extras(settings, page.devtools);
    // Script requests for new windows reach the new-window handler.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_enable_javascript(settings, page.javascript);
    return settings;
}

// The framework's scripts first, then the window's own, in order.
void add_scripts(WebKitUserContentManager* content, const std::vector<std::string>& framework,
                 const std::vector<InitScript>& own) {
    auto add = [&](const std::string& source, bool all_frames) {
        WebKitUserScript* script = webkit_user_script_new(
            source.c_str(), all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };
    for (auto& s : framework) add(s, true);
    for (auto& s : own) add(s.source, s.all_frames);
}

// The plug-ins' page script takes alert and confirm only once a document
// starts; the document a frame holds before its own arrives (a srcdoc frame
// just added, a frame whose page is on its way) still has the engine's, whose
// dialog would hold the page until answered. Its alert shows nothing and its confirm is declined,
// whichever document asks; prompt and the leave-page question stay the engine's.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT: return TRUE;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
            return TRUE;
        default: return FALSE;
    }
}

}  // namespace

WebKitWebView* GtkBackend::create_web_view(const PageSetup& page, WebKitNetworkSession* session,
                                           WebKitWebView* related) {
    WebKitSettings* settings = settings_for(page);
    // Every view gets a script list of its own, so a popup's set-up never adds
    // to its opener's. The engine still runs the opener's scripts in a related
    // view's documents; popups are given the same scripts, so nothing differs.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    add_scripts(content, shared_.plugin_page_scripts(), page.scripts);
    GObject* object =
        related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                        "user-content-manager", content, nullptr))
                : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "settings", settings,
                                        "user-content-manager", content, nullptr));
    g_object_ref_sink(object);
    g_object_unref(content);
    g_object_unref(settings);
    bridge_transport_connect(WEBKIT_WEB_VIEW(object), shared_);
    g_signal_connect(object, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
    print_connect(WEBKIT_WEB_VIEW(object));
    return WEBKIT_WEB_VIEW(object);
}

void GtkBackend::apply_page_setup(WebKitWebView* view, const PageSetup& page) {
    WebKitSettings* settings = settings_for(page);
    webkit_web_view_set_settings(view, settings);
    g_object_unref(settings);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_remove_all_scripts(content);
    add_scripts(content, shared_.plugin_page_scripts(), page.scripts);
}

WebKitNetworkSession* GtkBackend::session_for(const WindowConfiguration& cfg, std::filesystem::path& resolved) {
    if (cfg.incognito) return webkit_network_session_new_ephemeral();
    if (!cfg.data_directory) return WEBKIT_NETWORK_SESSION(g_object_ref(webkit_network_session_get_default()));
    resolved = resolve_data_directory(*cfg.data_directory, cfg.label, local_data_dir());
    auto key = std::filesystem::absolute(resolved).lexically_normal();
    if (auto it = sessions_.find(key); it != sessions_.end()) return WEBKIT_NETWORK_SESSION(g_object_ref(it->second));
    std::error_code ec;
    std::filesystem::create_directories(key, ec);
    auto cache = key / "cache";
    WebKitNetworkSession* session = webkit_network_session_new(key.c_str(), cache.c_str());
    // Cookies stay in memory unless given a file of their own.
    auto cookies = key / "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    sessions_.emplace(key, WEBKIT_NETWORK_SESSION(g_object_ref(session)));
    return session;
}

void GtkBackend::connect_view(NativeWindow& w) {
    bridge_transport_set_label(w.view, w.label);
    // Every handler's data is the window record, so disconnect_view finds them all.
    g_signal_connect(
        w.view, "decide-policy",
        LAMBDA_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer data) -> gboolean {
            auto* nw = static_cast<NativeWindow*>(data);
            if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !nw->on_navigation) return FALSE;
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // An address the filter cannot be shown is refused, so no navigation bypasses it.
            bool allow = false;
            if (auto url = Url::parse(uri ? uri : "")) {
                auto handler = nw->on_navigation;
                nw->backend->guarded([&] { allow = (*handler)(*url); });
            }
            if (allow) webkit_policy_decision_use(decision);
            else webkit_policy_decision_ignore(decision);
            return TRUE;
        }),
        &w);

    g_signal_connect(w.view, "create",
                     LAMBDA_CALLBACK(+[](WebKitWebView* opener, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
                         auto* nw = static_cast<NativeWindow*>(data);
                         return nw->backend->on_create(*nw, opener, action);
                     }),
                     &w);

    g_signal_connect(w.view, "notify::title", LAMBDA_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
                         auto* nw = static_cast<NativeWindow*>(data);
                         if (!nw->on_title) return;
                         const char* t = webkit_web_view_get_title(view);
                         auto handler = nw->on_title;
                         WebViewWindow window(nw->backend->shared_.handle(), nw->label);
                         nw->backend->guarded([&] { (*handler)(window, t ? t : ""); });
                     }),
                     &w);

    // A page's window.close() closes the window.
    g_signal_connect(w.view, "close", LAMBDA_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         gtk_window_close(GTK_WINDOW(static_cast<NativeWindow*>(data)->window));
                     }),
                     &w);
}

void GtkBackend::disconnect_view(NativeWindow& w) {
    g_signal_handlers_disconnect_by_data(w.view, &w);
    // Should anything still hold the view, its page must not run on unseen.
    webkit_web_view_stop_loading(w.view);
}

}  // namespace platform::gtk
