#pragma once
// The page-to-native command bridge: what a page's call carries, how its
// origin is judged, and the answer it gets. Backends only carry the messages.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app/config.hpp"
#include "platform/app/error.hpp"
#include "platform/app/permissions.hpp"

namespace platform {

struct AppShared;

// The host of the framework's own local page address (http or https). A
// reserved name that never resolves, so no server can answer as a local page
// (every "localhost" name, subdomains too, reaches the loopback address).
inline constexpr std::string_view LOCAL_PAGE_HOST = "app.invalid";
// The page global through which pages call native commands.
inline constexpr std::string_view BRIDGE_GLOBAL = "__NATIVE_BRIDGE__";
// The one command exempt from the grant check: fetching a channel's data.
inline constexpr std::string_view CHANNEL_FETCH_COMMAND = "builtin:channel/fetch";

// Local: the framework's own local address, the scheme, host and port of the
// front-end address, or a "<custom scheme>.localhost" host; otherwise remote.
Origin classify_origin(std::string_view page_address, const std::optional<WindowAddress>& frontend,
                       const std::vector<std::string>& custom_schemes);

// A command text that names a plug-in ("<plug-in>/<command>"), split in two.
struct PluginCommandName {
    std::string plugin;
    std::string command;
};
std::optional<PluginCommandName> plugin_command_name(std::string_view command);

// One call as the bridge's page script sends it.
struct BridgeCall {
    std::string key;
    std::string command;
    nlohmann::json args;
};
// Texts are read as the page's engine reads them: a lone surrogate, which
// JSON.stringify writes as an escape, is U+FFFD.
Result<BridgeCall> decode_bridge_call(std::string_view message);
// The JSON text with each "\uXXXX" escape of a lone surrogate replaced by
// "\ufffd"; proper pairs and every other escape stay as written.
std::string replace_lone_surrogate_escapes(std::string_view json_text);

// The reply texts the page script reads: the value, or the error value.
std::string bridge_reply_value(const nlohmann::json& value);
std::string bridge_reply_error(const nlohmann::json& error);

// Takes a reply text; may be called from any thread, at most once.
using BridgeResponder = std::function<void(std::string)>;

class CommandBridge {
public:
    // A new random key for this run.
    CommandBridge();
    explicit CommandBridge(std::string key);

    const std::string& key() const { return key_; }
    // The bridge's page script, a function expression. The backend runs it in
    // every document of every frame before any other script, calling it with
    // the document's own send function, send(message, on_reply), which is
    // never reachable from the page. It answers false when the window
    // already has its bridge (a window the engine keeps for the frame's next
    // document), so that send is not used. key: the key the script carries,
    // this run's unless a test says otherwise.
    std::string page_script() const { return page_script(key_); }
    static std::string page_script(std::string_view key);

    // One message from the document at page_address, in the web view labelled
    // webview_label of the window labelled window_label. A message that
    // carries another key gets no answer and one line on standard error; so
    // does one that cannot be read, which the page script never sends (only
    // a broken web process could).
    void handle(AppShared& shared, const std::string& window_label, const std::string& webview_label,
                std::string_view page_address, std::string_view message, BridgeResponder respond) const;

private:
    std::string key_;
};

}  // namespace platform
