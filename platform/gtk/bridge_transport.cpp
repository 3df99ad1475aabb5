/*
 * Sets up the default web context so that each web process loads the bridge's extension from a
 * folder beside the program and receives the page script as its start-up data. The script carries
 * an override key if one is given, otherwise the run's own key. Each web view gets one Endpoint,
 * stored on the view and freed with it, which takes the extension's call messages. Until the view
 * has a label, those messages are held in arrival order. Once the view is labelled, messages go
 * straight to the core's bridge, and each reply goes back as that message's answer on the main
 * thread.
 */
#include "platform/gtk/bridge_transport.hpp"

#include <webkit/webkit.h>

#include <deque>
#include <filesystem>

#include "platform/app/app_shared.hpp"
#include "platform/app/entry.hpp"

#ifndef PLATFORM_BRIDGE_EXTENSION_RELATIVE_DIR
#error "PLATFORM_BRIDGE_EXTENSION_RELATIVE_DIR must name the folder of the bridge's web-process extension"
#endif

namespace platform::gtk {

namespace {

// The module's folder lies at a fixed place relative to the running program's
// own folder, in the build tree as in an installed one, so a moved or
// installed copy keeps its bridge.
std::optional<std::filesystem::path> extension_dir() {
    std::error_code error;
    // /proc/self/exe links to the running executable. If it cannot be read, no folder is returned
    // and the extensions directory is left as it was.
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        stderr_print("page bridge: cannot locate the running program: " + error.message() + "\n");
        return std::nullopt;
    }
    // The relative part may climb out of the program's folder. For example, /opt/app/bin with
    // ../lib/ext normalizes to /opt/app/lib/ext, with no filesystem access.
    return (program.parent_path() / PLATFORM_BRIDGE_EXTENSION_RELATIVE_DIR).lexically_normal();
}

}  // namespace

void bridge_transport_init(AppShared& shared, const std::optional<std::string>& script_key) {
    std::optional<std::filesystem::path> dir = extension_dir();
    // Without it pages get no bridge: no call of theirs reaches native code.
    if (dir && !std::filesystem::is_directory(*dir))
        stderr_print("page bridge: its web-process extension is missing from " + dir->string() + "\n");
    // The script is built and handed over even when the folder is unknown or missing.
    std::string script = CommandBridge::page_script(script_key.value_or(shared.bridge.key()));
    WebKitWebContext* context = webkit_web_context_get_default();
    // Without a folder, the context keeps whatever extensions directory it already had.
    if (dir) webkit_web_context_set_web_process_extensions_directory(context, dir->c_str());
    // The extension's initializer accepts only a single string variant, which is what is passed
    // here.
    webkit_web_context_set_web_process_extensions_initialization_user_data(context,
                                                                           g_variant_new_string(script.c_str()));
}

namespace {

using HeldMessage = std::shared_ptr<WebKitUserMessage>;

// Key of the Endpoint in the view's object data. Its presence also marks a view as already
// connected.
constexpr const char* ENDPOINT_KEY = "platform-bridge-endpoint";

// A web view's end of the bridge; lives as long as the view.
class Endpoint {
public:
    explicit Endpoint(AppShared& shared) : shared_(shared) {}

    // The queue is moved out first, so waiting_ is empty afterwards and a later call finds nothing
    // left to deliver. Held messages are delivered in the order they arrived.
    void set_label(const std::string& label) {
        label_ = label;
        auto waiting = std::move(waiting_);
        for (auto& m : waiting) deliver(m);
    }

    void receive(WebKitUserMessage* message) {
        // Takes its own reference so the message outlives this signal handler while it is queued
        // or awaiting a reply. The last copy of the shared pointer releases it.
        HeldMessage held(WEBKIT_USER_MESSAGE(g_object_ref(message)), [](WebKitUserMessage* m) { g_object_unref(m); });
        if (label_) deliver(held);
        else waiting_.push_back(std::move(held));
    }

private:
    void deliver(const HeldMessage& message) {
        GVariant* params = webkit_user_message_get_parameters(message.get());
        // A message without an address and a text is never answered, so the page's callback never
        // runs.
        if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) return;  // unanswered
        const char* address = nullptr;
        const char* text = nullptr;
        // These pointers point into the message's own parameters and stay valid while the message
        // is held.
        g_variant_get(params, "(&s&s)", &address, &text);
        Backend& backend = *shared_.backend;
        // Answered on the main thread, whichever thread the answer comes from.
        auto answer = [message](const std::string& reply) {
            // The lambda holds a copy of the shared pointer, keeping the message alive until every
            // copy of the answer is gone.
            webkit_user_message_send_reply(message.get(),
                                           webkit_user_message_new(BRIDGE_ANSWER, g_variant_new_string(reply.c_str())));
        };
        backend.guarded([&] {
            shared_.bridge.handle(shared_, *label_, *label_, address, text, [&backend, answer](std::string reply) {
                if (backend.on_main_thread()) answer(reply);
                else backend.post([answer, reply] { answer(reply); });
            });
        });
    }

    AppShared& shared_;
    std::optional<std::string> label_;
    std::deque<HeldMessage> waiting_;
};

// Returning FALSE leaves messages with other names to other handlers; TRUE marks this one handled.
gboolean on_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (g_strcmp0(webkit_user_message_get_name(message), BRIDGE_MESSAGE) != 0) return FALSE;
    static_cast<Endpoint*>(data)->receive(message);
    return TRUE;
}

}  // namespace

void bridge_transport_connect(WebKitWebView* view, AppShared& shared) {
    // A second call keeps the first endpoint, so no message is received twice.
    if (g_object_get_data(G_OBJECT(view), ENDPOINT_KEY)) return;  // connected when the engine made it
    auto* endpoint = new Endpoint(shared);
    // The destroy notify deletes the endpoint along with the view's data, so the pointer given to
    // the signal handler lives exactly as long as the view.
    g_object_set_data_full(G_OBJECT(view), ENDPOINT_KEY, endpoint,
                           +[](gpointer data) { delete static_cast<Endpoint*>(data); });
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_message), endpoint);
}

// A view that was never connected has no endpoint, and labelling it does nothing.
void bridge_transport_set_label(WebKitWebView* view, const std::string& label) {
    if (auto* endpoint = static_cast<Endpoint*>(g_object_get_data(G_OBJECT(view), ENDPOINT_KEY)))
        endpoint->set_label(label);
}

}  // namespace platform::gtk
