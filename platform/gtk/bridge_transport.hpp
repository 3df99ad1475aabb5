#pragma once
// What the backend and its web-process extension agree on to carry the page
// bridge's calls, and the backend's side of it.
#include <memory>
#include <optional>
#include <optional>
#include <string>

namespace platform {
struct AppShared;
class Backend;
}  // namespace platform

typedef struct _WebKitWebView WebKitWebView;

namespace platform::gtk {

// A call: (frame address, message); its answer: the reply text.
inline constexpr const char* BRIDGE_MESSAGE = "platform-bridge-call";
inline constexpr const char* BRIDGE_ANSWER = "platform-bridge-answer";

// Has every web process run the bridge's script; before the first web view.
// script_key: the key the script carries, when not the run's own.
void bridge_transport_init(AppShared& shared, const std::optional<std::string>& script_key);
// A web view's end of the bridge: hands the view's calls to the core under
// the view's label. A view the engine made for a page's new-window request
// is connected at once but labelled only when a window takes it; its calls
// wait until then and go unanswered if none does.
class BridgeEndpoint {
public:
    virtual ~BridgeEndpoint() = default;
    virtual void set_label(const std::string& label) = 0;
};

// Every web view, main window and popups alike, is connected here; lives as
// long as the view.
std::shared_ptr<BridgeEndpoint> bridge_transport_connect(WebKitWebView* view, AppShared& shared,
                                                         std::optional<std::string> label);

}  // namespace platform::gtk
