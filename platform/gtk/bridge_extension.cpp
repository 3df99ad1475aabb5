// Loaded by the engine into every web process. Runs the page bridge's script
// in each new document of every frame, before any other script, with a send
// function of that document's own; carries its messages to the web view that
// shows the page, with the sending document's address, and hands the answers
// back. The engine's own script-message channel cannot do this: a popup's
// pages share the opener's channel, and it does not say which frame spoke.
#include <webkit/webkit-web-process-extension.h>

#include <string>

#include "platform/gtk/bridge_transport.hpp"

namespace {

std::string page_script;

struct Sender {
    GWeakRef page;
    GWeakRef frame;
};

void free_sender(gpointer data) {
    auto* s = static_cast<Sender*>(data);
    g_weak_ref_clear(&s->page);
    g_weak_ref_clear(&s->frame);
    delete s;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    JSCValue* callback = JSC_VALUE(data);
    // An error here is a call the native side dropped: it gets no answer.
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
    if (reply) {
        GVariant* text = webkit_user_message_get_parameters(reply);
        if (text && g_variant_is_of_type(text, G_VARIANT_TYPE_STRING)) {
            JSCValue* r = jsc_value_function_call(callback, G_TYPE_STRING, g_variant_get_string(text, nullptr),
                                                  G_TYPE_NONE);
            if (r) g_object_unref(r);
        }
        g_object_unref(reply);
    }
    g_object_unref(callback);
}

// The address of the document now shown in the send function's own window,
// read from its location, which no page script can redefine. Not the frame's
// address: a frame names the page it is loading before that page's document
// starts, while the document it replaces still runs and sends. A window the
// engine kept for its frame's next document shows that document, of the same
// origin; one its frame has left (for a document that runs no script, so
// made no send function of its own) shows none.
std::string document_address(JSCContext* context) {
    std::string address;
    JSCValue* location = jsc_context_get_value(context, "location");
    if (location && jsc_value_is_object(location)) {
        JSCValue* href = jsc_value_object_get_property(location, "href");
        if (href && jsc_value_is_string(href)) {
            char* text = jsc_value_to_string(href);
            address = text;
            g_free(text);
        }
        if (href) g_object_unref(href);
    }
    if (location) g_object_unref(location);
    jsc_context_clear_exception(context);
    return address;
}

// Whether the send function's own window is the one its frame shows now.
// A document's window has one script context, whatever the frame shows in
// between: a document restored by Back or Forward has its own window again,
// while a send function kept from a document the frame has left, or from a
// frame's earlier window, no longer speaks for the frame. Both contexts are
// held here, and a window has one context object while any is held, so the
// pointers are equal exactly when the windows are the same.
bool shown_by(WebKitFrame* frame, JSCContext* own) {
    JSCContext* shown = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
    bool same = shown == own;
    if (shown) g_object_unref(shown);
    return same;
}

void send(const char* message, JSCValue* on_answer, gpointer data) {
    auto* s = static_cast<Sender*>(data);
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&s->page));
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&s->frame));
    // The function's own window, whoever calls it.
    JSCContext* own = jsc_value_is_function(on_answer) ? jsc_value_get_context(on_answer) : nullptr;
    if (page && frame && message && own && shown_by(frame, own)) {
        std::string address = document_address(own);
        // A window its frame has left speaks no more than an earlier one.
        if (!address.empty()) {
            WebKitUserMessage* m = webkit_user_message_new(platform::gtk::BRIDGE_MESSAGE,
                                                           g_variant_new("(ss)", address.c_str(), message));
            webkit_web_page_send_message_to_view(page, m, nullptr, on_reply, g_object_ref(on_answer));
        }
    }
    if (page) g_object_unref(page);
    if (frame) g_object_unref(frame);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* script = jsc_context_evaluate(context, page_script.data(), gssize(page_script.size()));
    if (jsc_value_is_function(script)) {
        auto* s = new Sender{};
        g_weak_ref_init(&s->page, page);
        g_weak_ref_init(&s->frame, frame);
        JSCValue* fn = jsc_value_new_function(context, nullptr, G_CALLBACK(send), s, free_sender, G_TYPE_NONE, 2,
                                              G_TYPE_STRING, JSC_TYPE_VALUE);
        // A window that kept its bridge for its next document keeps its
        // send function too, and drops this one.
        JSCValue* result = jsc_value_function_call(script, JSC_TYPE_VALUE, fn, G_TYPE_NONE);
        if (result) g_object_unref(result);
        g_object_unref(fn);
    }
    // Nothing of the script's failures may reach the page.
    jsc_context_clear_exception(context);
    g_object_unref(script);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(WebKitWebProcessExtension*,
                                                                                      const GVariant* data) {
    auto* v = const_cast<GVariant*>(data);
    if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return;
    page_script = g_variant_get_string(v, nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
