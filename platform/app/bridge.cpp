/*
 * Carries page calls to plug-in commands. Each web view gets a page script holding this run's
 * random key, and the page's invoke sends a JSON message with the command, args and key. handle
 * decodes it, compares the key in constant time, classifies the page's address as local or remote,
 * runs the permission check under authority_lock, and passes the call to the plug-in with the
 * matching name. Replies go back as a two-element JSON array whose first element is 0 for a value
 * and 1 for an error, which the page script turns into resolve or reject.
 */
#include "platform/app/bridge.hpp"

#include <algorithm>
#include <random>

#include "platform/app/app_shared.hpp"
#include "platform/app/entry.hpp"
#include "platform/app/text.hpp"
#include "platform/app/url.hpp"

namespace platform {

namespace {

// Takes as long for every key of the same length, so a page cannot guess it byte by byte.
bool same_key(std::string_view a, std::string_view b) {
    // The length comparison may show through timing. After it, every byte pair is XORed and ORed
    // into diff with no early exit, so the loop takes the same time whether the keys differ at the
    // first byte or the last.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string new_bridge_key() {
    std::random_device device("/dev/urandom");
    std::string key;
    static constexpr char HEX[] = "0123456789abcdef";
    // 128 bits from the system's entropy source.
    for (int i = 0; i < 4; ++i) {
        // Each of the four 32-bit draws gives eight hex digits, lowest nibble first, so the key is
        // 32 lowercase hex characters; a draw of 0x1234abcd adds "dcba4321".
        std::uint32_t word = device();
        for (int j = 0; j < 8; ++j, word >>= 4) key += HEX[word & 0xf];
    }
    return key;
}

// Everything the call uses is taken while the document starts, before any
// page script could replace it. The key and the send function stay in this
// closure and never go through anything a page can hook (no getters, toJSON
// or prototype methods see them), and no function the page can reach holds
// the key in its source text.
constexpr std::string_view PAGE_SCRIPT_TEMPLATE = R"js(((send) => {
  "use strict";
  // A window kept for the next document of its frame keeps its bridge.
  if (Object.prototype.hasOwnProperty.call(window, "@GLOBAL@")) {
    return;
  }
  const NativePromise = Promise;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toText = String;
  const secret = "@KEY@";

  // A call the native side drops is never answered.
  const invoke = (command, args) => new NativePromise((resolve, reject) => {
    const body = stringify(args === undefined ? null : args);
    const message = "{\"command\":" + stringify(toText(command)) +
      ",\"args\":" + (body === undefined ? "null" : body) +
      ",\"key\":\"" + secret + "\"}";
    send(message, (reply) => {
      const answer = parse(reply);
      if (answer[0] === 0) {
        resolve(answer[1]);
      } else {
        reject(answer[1]);
      }
    });
  });

  Object.defineProperty(window, "@GLOBAL@", {
    value: Object.freeze({ invoke }),
    configurable: false,
    enumerable: false,
    writable: false
  });
})
)js";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that itself contains the
    // pattern is not replaced again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

void drop(const std::string& window_label, std::string_view why) {
    stderr_print("page bridge: dropped a message from window `" + window_label + "`: " + std::string(why) + "\n");
}

}  // namespace

// A page counts as local when it uses the framework's page host over http or https, a
// <name>.localhost host whose name is a registered custom scheme, or the same scheme, host and
// effective port as the configured frontend. Scheme and host compare case-insensitively.
Origin classify_origin(std::string_view page_address, const std::optional<WindowAddress>& frontend,
                       const std::vector<std::string>& custom_schemes) {
    auto url = Url::parse(page_address);
    // An address that does not parse has no normalised form, so its raw text becomes the remote
    // origin.
    if (!url) return Origin::remote(std::string(page_address));
    std::string scheme = ascii_lowercase(url->scheme());
    std::string host = ascii_lowercase(url->host());
    // Only http and https can match here: https maps to itself and every other scheme maps to
    // http, so "ftp" equals neither.
    std::string_view local_scheme = scheme == "https" ? "https" : "http";
    if (scheme == local_scheme) {
        if (host == LOCAL_PAGE_HOST) return Origin::local();
        constexpr std::string_view suffix = ".localhost";
        // The strict length test rejects a host that is only ".localhost". For "App.localhost",
        // the lowercased name "app" must equal some registered custom scheme, also lowercased.
        if (host.size() > suffix.size() && host.ends_with(suffix)) {
            auto name = host.substr(0, host.size() - suffix.size());
            if (std::ranges::any_of(custom_schemes, [&](const std::string& s) { return ascii_lowercase(s) == name; }))
                return Origin::local();
        }
    }
    // A frontend without a parsed URL skips this test; ports are compared through effective_port
    // rather than as written.
    if (frontend && frontend->url) {
        const Url& f = *frontend->url;
        if (ascii_lowercase(f.scheme()) == scheme && ascii_lowercase(f.host()) == host &&
            f.effective_port() == url->effective_port())
            return Origin::local();
    }
    return Origin::remote(url->str());
}

std::optional<PluginCommandName> plugin_command_name(std::string_view command) {
    auto slash = command.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // The split is at the first slash: "fs/read" gives plugin "fs" and command "read", and "a/b/c"
    // gives "a" and "b/c".
    return PluginCommandName{std::string(command.substr(0, slash)), std::string(command.substr(slash + 1))};
}

namespace {

// The code unit of the "\uXXXX" escape at text[at], if one is there.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        char c = text[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return std::nullopt;
        unit = unit * 16 + unsigned(digit);
    }
    return unit;
}

bool is_high_surrogate(std::optional<unsigned> unit) { return unit && *unit >= 0xD800 && *unit <= 0xDBFF; }
bool is_low_surrogate(std::optional<unsigned> unit) { return unit && *unit >= 0xDC00 && *unit <= 0xDFFF; }

}  // namespace

std::string replace_lone_surrogate_escapes(std::string_view json_text) {
    std::string out(json_text);
    // A backslash only ever starts an escape; escapes are read left to right,
    // so the "u" after an escaped backslash ("\\ud800") is plain text.
    for (std::size_t i = out.find('\\'); i != std::string::npos; i = out.find('\\', i)) {
        auto unit = escaped_unit(out, i);
        if (!unit) {
            i += 2;
            continue;
        }
        if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(out, i + 6))) {
            i += 12;
            continue;
        }
        // The replacement is also six characters long, so adding 6 lands just after the escape
        // either way.
        if (is_high_surrogate(unit) || is_low_surrogate(unit)) out.replace(i, 6, "\\ufffd");
        i += 6;
    }
    return out;
}

Result<BridgeCall> decode_bridge_call(std::string_view message) {
    // With exceptions off, malformed input becomes a discarded value and so an error result, never
    // a throw.
    auto j = nlohmann::json::parse(replace_lone_surrogate_escapes(message), nullptr, false);
    if (j.is_discarded()) return fail("not JSON");
    if (!j.is_object()) return fail("not an object");
    auto text = [&](const char* field) -> const std::string* {
        auto it = j.find(field);
        return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* key = text("key");
    const std::string* command = text("command");
    // key and command must be JSON strings, so a number or null counts as missing. args is
    // optional, may be any JSON type, and stays null when absent.
    if (!key || !command) return fail("a field is missing");
    BridgeCall call{*key, *command, nullptr};
    if (auto it = j.find("args"); it != j.end()) call.args = std::move(*it);
    return call;
}

// The replace handler turns invalid UTF-8 inside strings into U+FFFD instead of throwing during
// the dump; the leading 0 makes the page script resolve.
std::string bridge_reply_value(const nlohmann::json& value) {
    return nlohmann::json::array({0, value}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
// The leading 1 makes the page script reject with the error value.
std::string bridge_reply_error(const nlohmann::json& error) {
    return nlohmann::json::array({1, error}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// For plug-ins that do not override invoke, every call is answered with a not-found error value.
void Plugin::invoke(const ApplicationHandle&, CommandCall call, CommandResponder respond) {
    respond(std::unexpected(nlohmann::json("Command " + name() + "/" + call.command + " not found")));
}

CommandBridge::CommandBridge() : key_(new_bridge_key()) {}
CommandBridge::CommandBridge(std::string key) : key_(std::move(key)) {}

// The key is placed unescaped inside a quoted script string, so it must contain no quote or
// backslash; keys from new_bridge_key are hex only.
std::string CommandBridge::page_script(std::string_view key) {
    std::string s = replace_all(std::string(PAGE_SCRIPT_TEMPLATE), "@GLOBAL@", BRIDGE_GLOBAL);
    return replace_all(std::move(s), "@KEY@", key);
}

void CommandBridge::handle(AppShared& shared, const std::string& window_label, const std::string& webview_label,
                           std::string_view page_address, std::string_view message, BridgeResponder respond) const {
    auto call = decode_bridge_call(message);
    // A message that does not decode, or that carries the wrong key, is only logged: respond is
    // never called, so the page's promise stays pending.
    if (!call) return drop(window_label, call.error().message);
    if (!same_key(call->key, key_)) return drop(window_label, "wrong bridge key");

    const auto& context = shared.context;
    Origin origin = classify_origin(page_address, context.config.build_section.frontend_address, shared.custom_schemes);
    auto plugin_name = plugin_command_name(call->command);
    bool exempt = call->command == CHANNEL_FETCH_COMMAND;
    // The check covers any plug-in command, any call from a remote origin, and local application
    // commands once the application has its own ACL; only the channel fetch command skips it. For
    // example, a local page calling "ping" with no application ACL is not checked and gets "not
    // found" below.
    bool checked = plugin_name || !origin.is_local() || context.authority.app_acl;
    if (checked && !exempt) {
        bool granted;
        {
            // The lookup holds authority_lock, and the lock is released before any reply is sent.
            std::lock_guard lock(shared.authority_lock);
            granted = context.authority.resolve_access(call->command, window_label, webview_label, origin).has_value();
        }
        // A denied call is answered rather than dropped, so the page sees a rejection naming the
        // command.
        if (!granted) return respond(bridge_reply_error("Command " + call->command + " not allowed by ACL"));
    }

    auto not_found = [&] { respond(bridge_reply_error("Command " + call->command + " not found")); };
    // The framework keeps no channels of its own, so there is never data to fetch.
    if (exempt) return respond(bridge_reply_error("channel not found"));
    // The application registers no command handler; the default one accepts nothing.
    if (!plugin_name) return not_found();
    // Only the first plug-in with the name is tried, and add_plugin keeps names unique. A command
    // missing from its commands() list breaks out to the not-found reply instead of reaching
    // invoke.
    for (auto& plugin : shared.plugins) {
        if (plugin->name() != plugin_name->plugin) continue;
        auto commands = plugin->commands();
        if (std::ranges::find(commands, plugin_name->command) == commands.end()) break;
        plugin->invoke(shared.handle(), CommandCall{plugin_name->command, std::move(call->args), window_label,
                                                    webview_label, std::move(origin)},
                       [respond](CommandResult result) {
                           // respond is copied into the callback because the plug-in may answer
                           // later from any thread, after handle has returned.
                           respond(result ? bridge_reply_value(*result) : bridge_reply_error(result.error()));
                       });
        return;
    }
    not_found();
}

}  // namespace platform
