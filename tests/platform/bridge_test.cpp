/*
 * Tests the command bridge between web pages and native code. These cover page-origin
 * classification, decoding of incoming call text, the key check, the grant and denial rules, and
 * the per-run key embedded in the page script. A Bridge fixture builds shared application state
 * with a front-end address and an echo plug-in. It sends JSON messages through
 * CommandBridge::handle and captures the reply, if any. Replies are two-element arrays: 0 with the
 * answer on success, or 1 with a reason on refusal.
 */
#include <gtest/gtest.h>

#include "platform/app/app_shared.hpp"
#include "platform/app/bridge.hpp"

using namespace platform;

namespace {

// Dereferences the parse result, so it is only given well-formed addresses.
std::optional<WindowAddress> frontend(const char* text) { return WindowAddress::external(*Url::parse(text)); }

// A plug-in carrying one command, which answers with what it was called with.
struct EchoPlugin : Plugin {
    std::string name() const override { return "echo"; }
    Result<void> initialize(const ApplicationHandle&, const nlohmann::json*) override { return {}; }
    std::vector<std::string> commands() const override { return {"say"}; }
    // Answers with the bare command name ("say", without the plug-in prefix), the args, and
    // whether the caller's origin counted as local, so tests can see what the bridge passed
    // through.
    void invoke(const ApplicationHandle&, CommandCall call, CommandResponder respond) override {
        respond(nlohmann::json{{"command", call.command}, {"args", call.args}, {"local", call.origin.is_local()}});
    }
};

struct Bridge : ::testing::Test {
    std::shared_ptr<AppShared> shared = std::make_shared<AppShared>();
    CommandBridge bridge{"k3y"};

    Bridge() {
        shared->context.config.build_section.frontend_address = frontend("https://quotes.example.com/chart");
        shared->plugins.push_back(std::make_unique<EchoPlugin>());
    }

    static std::string message(const std::string& command, const std::string& key = "k3y") {
        return nlohmann::json{{"key", key}, {"command", command}, {"args", {{"n", 1}}}}.dump();
    }
    // The reply, or nothing when the call was dropped.
    std::optional<nlohmann::json> call(const std::string& text, const std::string& url,
                                       const std::string& window = "main") {
        std::optional<nlohmann::json> reply;
        // The callback only runs when the bridge answers, so an empty optional means the call was
        // dropped.
        bridge.handle(*shared, window, window, url, text, [&](std::string r) { reply = nlohmann::json::parse(r); });
        return reply;
    }
    // Builds a refusal reply: 1 followed by the reason text.
    static nlohmann::json refused(const std::string& what) { return nlohmann::json::array({1, what}); }
};

}  // namespace

// Besides the app.invalid and front-end addresses, only "<scheme>.localhost" for a registered
// scheme ("asset" here) counts as local, and only over http or https. Plain localhost, suffixed or
// user-info hosts, and scheme-less texts are remote.
TEST(OriginClassification, LocalAndRemotePages) {
    const std::vector<std::string> schemes{"asset"};
    struct Case {
        const char* page;
        const char* frontend;
        bool local;
    };
    const Case cases[] = {
        // the framework's own local address, with the page's http or https
        {"http://app.invalid/index.html", nullptr, true},
        {"https://app.invalid:8443/x", nullptr, true},
        {"http://APP.INVALID/", nullptr, true},
        {"ftp://app.invalid/", nullptr, false},
        {"http://app.invalid.evil.com/", nullptr, false},
        {"http://app.invalid@evil.com/", nullptr, false},
        // any local server is just another host
        {"http://localhost/", nullptr, false},
        {"http://localhost:8080/index.html", nullptr, false},
        {"https://localhost/", nullptr, false},
        // the front-end address: scheme, host and port, any path
        {"https://quotes.example.com/other?q=1", "https://quotes.example.com/chart", true},
        {"https://quotes.example.com:443/", "https://quotes.example.com/chart", true},
        {"https://Quotes.Example.com/", "https://quotes.example.com/chart", true},
        {"http://quotes.example.com/chart", "https://quotes.example.com/chart", false},
        {"https://quotes.example.com:8443/chart", "https://quotes.example.com/chart", false},
        {"https://sub.quotes.example.com/chart", "https://quotes.example.com/chart", false},
        {"http://127.0.0.1:39041/page", "http://127.0.0.1:39041/chart", true},
        {"http://127.0.0.2:39041/page", "http://127.0.0.1:39041/chart", false},
        // a registered custom scheme's ".localhost" host
        {"http://asset.localhost/file", nullptr, true},
        {"https://asset.localhost/file", nullptr, true},
        {"http://other.localhost/file", nullptr, false},
        {"http://x.asset.localhost/file", nullptr, false},
        {"http://.localhost/", nullptr, false},
        {"asset://localhost/file", nullptr, false},
        // no address to judge
        {"about:blank", "https://quotes.example.com/chart", false},
        {"data:text/html,hi", nullptr, false},
        {"not an address", nullptr, false},
        {"", nullptr, false},
    };
    for (auto& c : cases) {
        auto fe = c.frontend ? frontend(c.frontend) : std::nullopt;
        Origin o = classify_origin(c.page, fe, schemes);
        EXPECT_EQ(o.is_local(), c.local) << c.page;
        // Every non-empty page judged remote keeps its URL on the origin.
        if (!c.local && *c.page) {
            EXPECT_FALSE(o.url.empty()) << c.page;
        }
    }
    // An application-page front end names no host.
    EXPECT_FALSE(classify_origin("https://quotes.example.com/", WindowAddress::app_page("index.html"), {}).is_local());
}

TEST(BridgeMessages, DecodingOutsideInput) {
    auto call = decode_bridge_call(R"({"key":"k","command":"c","args":{"a":[1]}})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->args, (nlohmann::json{{"a", {1}}}));
    EXPECT_TRUE(decode_bridge_call(R"({"key":"k","command":"c"})"));
    // Rejects empty or non-object text, a missing or non-string key or command, and bad escapes.
    // args is optional.
    for (const char* bad : {"", "null", "[]", "\"text\"", "{", R"({"key":1,"command":"c"})", R"({"command":"c"})",
                            R"({"key":"k"})", R"({"key":"k","command":["c"]})", R"({"key":"k","command":"\u12"})"})
        EXPECT_FALSE(decode_bridge_call(bad)) << bad;
    // Texts read as the engine reads them: a lone surrogate is U+FFFD.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Text {
        const char* json;
        std::string read;
    };
    const Text texts[] = {
        {R"(\ud800)", fffd},
        {R"(\uDBFFx)", fffd + "x"},
        {R"(\udc00\ud800)", fffd + fffd},
        {R"(\ud800\ud800\udc00)", fffd + "\xF0\x90\x80\x80"},
        {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
        {R"(\uD83D\uDE00\ud83d)", "\xF0\x9F\x98\x80" + fffd},
        {R"(\ud800\n)", fffd + "\n"},
        {R"(\ud800\u0041)", fffd + "A"},
        {R"(\\ud800)", "\\ud800"},
        {R"(\\\ud800)", "\\" + fffd},
        {R"(a\"\udfff)", "a\"" + fffd},
        {"\xE2\x82\xAC\\ufffd", "\xE2\x82\xAC" + fffd},
    };
    for (auto& t : texts) {
        auto decoded = decode_bridge_call(std::string(R"({"key":"k","command":")") + t.json + R"(","args":[")" +
                                          t.json + R"("]})");
        ASSERT_TRUE(decoded) << t.json;
        EXPECT_EQ(decoded->command, t.read) << t.json;
        EXPECT_EQ(decoded->args, nlohmann::json::array({t.read})) << t.json;
    }
    // Deep nesting must not exhaust the stack.
    std::string deep = R"({"key":"k","command":"c","args":)" + std::string(200000, '[') +
                       std::string(200000, ']') + "}";
    // 200000 nested arrays must decode without overflowing the stack.
    EXPECT_TRUE(decode_bridge_call(deep));
}

// Without a grant, plug-in commands are refused even when the plug-in carries them. Application
// commands pass from local pages but no handler exists, so they are "not found". From remote pages
// they are refused. The channel-fetch command always passes the check and then fails on the
// unknown channel.
TEST_F(Bridge, RefusalsAndNotFoundFollowOriginAndCommand) {
    const std::string local = "https://quotes.example.com/chart", remote = "https://elsewhere.example.net/";
    struct Case {
        std::string command;
        std::string url;
        nlohmann::json reply;
    };
    const Case cases[] = {
        // plug-in commands, carried or not, listed in a manifest or not
        {"echo/say", local, refused("Command echo/say not allowed by ACL")},
        {"echo/say", remote, refused("Command echo/say not allowed by ACL")},
        {"dialog/show_message", local, refused("Command dialog/show_message not allowed by ACL")},
        {"nobody/nothing", local, refused("Command nobody/nothing not allowed by ACL")},
        {"/", local, refused("Command / not allowed by ACL")},
        // application commands: not found from local pages, refused from remote ones
        {"load_quotes", local, refused("Command load_quotes not found")},
        {"load_quotes", "http://app.invalid/", refused("Command load_quotes not found")},
        {"load_quotes", "http://localhost:8080/", refused("Command load_quotes not allowed by ACL")},
        {"load_quotes", remote, refused("Command load_quotes not allowed by ACL")},
        {"load_quotes", "about:blank", refused("Command load_quotes not allowed by ACL")},
        {"", local, refused("Command  not found")},
        // the channel-data fetch passes the check everywhere
        {std::string(CHANNEL_FETCH_COMMAND), remote, refused("channel not found")},
    };
    for (auto& c : cases) EXPECT_EQ(call(message(c.command), c.url), c.reply) << c.command << " " << c.url;

    // With app_acl set, application commands also need a grant, even from local pages.
    shared->context.authority.app_acl = true;
    EXPECT_EQ(call(message("load_quotes"), local), refused("Command load_quotes not allowed by ACL"));
}

TEST_F(Bridge, WrongKeyOrUnreadableMessageGetsNoAnswerAndOneLine) {
    // Tries a wrong key, a one-character-short prefix, a one-character-longer extension, an empty
    // key, and unparseable text.
    for (std::string text : {message("echo/say", "guess"), message("echo/say", "k3"), message("echo/say", "k3yy"),
                             message("echo/say", ""), std::string("garbage")}) {
        ::testing::internal::CaptureStderr();
        // The window label "auth1" should appear in the single stderr line, while the real key
        // never does.
        EXPECT_FALSE(call(text, "http://app.invalid/", "auth1")) << text;
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::ranges::count(err, '\n'), 1) << err;
        EXPECT_NE(err.find("auth1"), std::string::npos) << err;
        EXPECT_EQ(err.find("k3y"), std::string::npos) << err;
    }
    // A refusal writes nothing.
    ::testing::internal::CaptureStderr();
    // A correctly keyed call from an unjudgeable page is refused with an answer and prints
    // nothing.
    EXPECT_TRUE(call(message("echo/say"), "x"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(Bridge, GrantsAreFilteredByOriginAndLabelsAndDenialsWin) {
    auto& a = shared->context.authority;
    CommandGrant local_auth{CommandGrant::Pages::Local, "", {"auth*"}, {}, std::nullopt};
    CommandGrant remote_main{CommandGrant::Pages::Remote, "https://*.example.net/*", {}, {"main"}, std::nullopt};
    a.allowed["echo/say"] = {local_auth, remote_main};

    const std::string local = "https://quotes.example.com/", remote = "https://a.example.net/x";
    auto said = [](bool is_local) {
        return nlohmann::json::array(
            {0, {{"command", "say"}, {"args", {{"n", 1}}}, {"local", is_local}}});
    };
    EXPECT_EQ(call(message("echo/say"), local, "auth2"), said(true));
    EXPECT_EQ(call(message("echo/say"), local, "main"), refused("Command echo/say not allowed by ACL"));
    EXPECT_EQ(call(message("echo/say"), remote, "main"), said(false));
    EXPECT_EQ(call(message("echo/say"), "https://b.example.org/x", "main"),
              refused("Command echo/say not allowed by ACL"));
    EXPECT_EQ(call(message("echo/say"), remote, "auth2"), refused("Command echo/say not allowed by ACL"));

    // A granted command the plug-in does not carry is not found.
    a.allowed["echo/shout"] = {local_auth};
    // A grant cannot create a command: "shout" passes the check but the plug-in does not carry it.
    EXPECT_EQ(call(message("echo/shout"), local, "auth1"), refused("Command echo/shout not found"));

    a.denied["echo/say"] = {CommandGrant{CommandGrant::Pages::Local, "", {"*"}, {}, std::nullopt}};
    // A denial overrides a matching grant: every local window is now refused, while the remote
    // grant still answers.
    EXPECT_EQ(call(message("echo/say"), local, "auth2"), refused("Command echo/say not allowed by ACL"));
    EXPECT_EQ(call(message("echo/say"), remote, "main"), said(false));
}

// Each bridge draws its own 32-character key. find equal to rfind, and not npos, means the key
// appears exactly once in the page script.
TEST(BridgeKey, EachRunHasItsOwnKeyAndOnlyTheScriptCarriesIt) {
    CommandBridge a, b;
    EXPECT_EQ(a.key().size(), 32u);
    EXPECT_NE(a.key(), b.key());
    std::string script = a.page_script();
    EXPECT_EQ(script.find(a.key()), script.rfind(a.key()));
    EXPECT_NE(script.find(a.key()), std::string::npos);
}
