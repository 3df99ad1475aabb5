// Popups for the pages' new-window requests, under a real engine.
#include "tests/main/shell_fixture.hpp"

using namespace shelltest;

namespace {

bool has(const nlohmann::json& w, const char* label) { return w.contains(label); }

struct PopupTest : ::testing::Test {
    testsupport::WebServer server;
    TempDir home;
    std::unique_ptr<Shell> shell;

    void start(std::vector<std::string> extra = {}) {
        server.page("/chart", std::string("<!doctype html><title>chart</title><script>") + REPORT_JS +
                                  "addEventListener('load', () => report('ready', {}));</script>"
                                  "<a id='l' href='/switched'>l</a>");
        shell = std::make_unique<Shell>(server.url("/chart"), home.path(), extra);
        // Scripts sent before the page has loaded would run in the document it replaces.
        ASSERT_TRUE(server.wait_for("/report/ready", 20s));
    }
    void eval(const std::string& label, const std::string& js) { shell->process->send_line("eval " + label + " " + js); }
    std::optional<nlohmann::json> wait(const std::function<bool(const nlohmann::json&)>& pred) {
        return shell->wait_windows(pred);
    }
};

}  // namespace

TEST_F(PopupTest, RequestsBecomeLabelledPopupsThatArePeersOfTheMainWindow) {
    server.page("/popup", std::string("<!doctype html><title>   </title><script>") + REPORT_JS +
                              "report('popup-early', {desktop: window.__SORRELKIT_DESKTOP__, ua: navigator.userAgent});"
                              "</script>popup");
    server.page("/second", "<!doctype html><title>Second</title>second");
    start();

    eval("main", "window.open('/popup', 'a', 'width=420,height=320,left=150,top=130')");
    auto w = wait([&](auto& w) { return has(w, "auth1") && w["auth1"]["url"] == server.url("/popup") && w["auth1"]["width"] > 0; });
    ASSERT_TRUE(w);
    auto& a1 = (*w)["auth1"];
    // A title of blanks only is not taken over.
    EXPECT_EQ(a1["title"], "Sorrelkit 行情客户端 - 登录");
    EXPECT_EQ(a1["width"], 420);
    EXPECT_EQ(a1["height"], 320);
    EXPECT_EQ(a1["x"], 150);
    EXPECT_EQ(a1["y"], 130);
    EXPECT_EQ(a1["user_agent"], USER_AGENT);
    EXPECT_EQ(a1["menu"], true);
    EXPECT_EQ(a1["icon_bytes"], 4096);
    EXPECT_EQ(a1["data_directory"], (*w)["main"]["data_directory"]);
    auto early = server.wait_for("/report/popup-early", 20s);
    ASSERT_TRUE(early);
    EXPECT_EQ(report(*early)["desktop"], true);
    EXPECT_EQ(report(*early)["ua"], USER_AGENT);

    eval("auth1", "document.title = 'Sign in'");
    ASSERT_TRUE(wait([](auto& w) { return has(w, "auth1") && w["auth1"]["title"] == "Sign in"; }));
    // The engine trims page titles itself, so padded and blank titles go to the
    // handler directly: padding is kept, a blank title changes nothing.
    shell->process->send_line("retitle auth1   Signed in  ");
    ASSERT_TRUE(wait([](auto& w) { return has(w, "auth1") && w["auth1"]["title"] == "  Signed in  "; }));
    shell->process->send_line("retitle auth1 \u3000 \t ");
    eval("auth1", "document.title = ' \\t '; fetch('/after-blank')");
    ASSERT_TRUE(server.wait_for("/after-blank", 20s));

    // A popup of a popup is handled alike and takes the next number.
    eval("auth1", "window.open('/second')");
    w = wait([&](auto& w) { return has(w, "auth2") && w["auth2"]["title"] == "Second"; });
    ASSERT_TRUE(w);
    EXPECT_EQ((*w)["auth1"]["title"], "  Signed in  ");
    EXPECT_EQ((*w)["auth2"]["url"], server.url("/second"));
    EXPECT_EQ((*w)["auth2"]["user_agent"], USER_AGENT);

    eval("main", "window.open('/second')");
    w = wait([&](auto& w) { return has(w, "auth3"); });
    ASSERT_TRUE(w);
    EXPECT_EQ((*w)["main"]["title"], "Sorrelkit 行情客户端");
    EXPECT_EQ(w->size(), 4u);
}

TEST_F(PopupTest, SignInInsideAPopupIsSeenByTheMainWindow) {
    server.page("/login", std::string("<!doctype html><script>") + REPORT_JS +
                              "document.cookie = 'session=ok; path=/'; localStorage.setItem('k', 'v');"
                              "report('logged-in', {});</script>login");
    start();
    eval("main", "window.open('/login')");
    ASSERT_TRUE(server.wait_for("/report/logged-in", 20s));
    eval("main", std::string(REPORT_JS) +
                     "report('main-sees', {cookie: document.cookie, storage: localStorage.getItem('k')})");
    auto seen = server.wait_for("/report/main-sees", 20s);
    ASSERT_TRUE(seen);
    EXPECT_NE(report(*seen)["cookie"].get<std::string>().find("session=ok"), std::string::npos);
    EXPECT_EQ(report(*seen)["storage"], "v");
    EXPECT_NE(seen->cookie.find("session=ok"), std::string::npos);
}

TEST_F(PopupTest, TargetSwitchedToBlankByScriptAloneStillAsksForAWindow) {
    start();
    eval("main", "const l = document.getElementById('l'); l.setAttribute('target', '_blank'); l.click();");
    auto w = wait([&](auto& w) { return has(w, "auth1") && w["auth1"]["url"] == server.url("/switched"); });
    ASSERT_TRUE(w);
    EXPECT_EQ((*w)["main"]["url"], server.url("/chart"));
}

TEST_F(PopupTest, FailedBuildIsRefusedReportedAndUsesUpItsNumber) {
    start({"--fail-popup", "auth1"});
    eval("main", std::string(REPORT_JS) + "report('opened', {got: window.open('/p1') !== null})");
    ASSERT_TRUE(server.wait_for("/report/opened", 20s));
    auto line = "failed to create popup window for " + server.url("/p1") + ": refused on purpose\n";
    for (int i = 0; i < 100 && shell->process->stderr_text().find(line) == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(shell->process->stderr_text().find(line), std::string::npos) << shell->process->stderr_text();

    eval("main", "window.open('/p2')");
    auto w = wait([&](auto& w) { return has(w, "auth2") && w["auth2"]["url"] == server.url("/p2"); });
    ASSERT_TRUE(w);
    EXPECT_FALSE(has(*w, "auth1"));
}

TEST_F(PopupTest, PopupKeepsTheProcessAliveAfterTheMainWindowCloses) {
    start();
    eval("main", "window.open('/p')");
    ASSERT_TRUE(wait([](auto& w) { return has(w, "auth1"); }));
    shell->process->send_line("close main");
    ASSERT_TRUE(wait([](auto& w) { return !has(w, "main") && has(w, "auth1"); }));
    EXPECT_FALSE(shell->process->wait_exit(500ms));
    shell->process->send_line("close auth1");
    EXPECT_EQ(shell->exit_code(), 0);
}
