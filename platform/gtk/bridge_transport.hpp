#pragma once
// What the backend and its web-process extension agree on to carry the page
// bridge's calls, and the backend's side of it.
#include <optional>
#include <string>

namespace platform {
struct AppShared;
}  // namespace platform

typedef struct _WebKitWebView WebKitWebView;

namespace platform::gtk {

// A call: (frame address, message); its answer: the reply text.
inline constexpr const char* BRIDGE_MESSAGE = "platform-bridge-call";
inline constexpr const char* BRIDGE_ANSWER = "platform-bridge-answer";

// Has every web process run the bridge's script; before the first web view.
// script_key: the key the script carries, when not the run's own.
void bridge_transport_init(AppShared& shared, const std::optional<std::string>& script_key);
// Every web view, main window and popups alike, is connected here when it is
// made. Its calls reach the core under its label once it has one: a view the
// engine made for a page's new-window request gets it only when a window
// takes the view, and its calls wait until then (unanswered if none does).
void bridge_transport_connect(WebKitWebView* view, AppShared& shared);
void bridge_transport_set_label(WebKitWebView* view, const std::string& label);

}  // namespace platform::gtk
