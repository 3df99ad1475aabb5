// The shell's main window against a real engine and a local server.
#include <fstream>

#include "tests/main/shell_fixture.hpp"

using namespace shelltest;

namespace {

// Runs first in the page's head, so it records what exists before any of the page's own code. It
// also tries to delete and redefine the shell flag, then reads it again. contextMenuPrevented
// dispatches a cancelable contextmenu event; dispatchEvent returns false when a listener called
// preventDefault, so the helper returns true exactly then.
const std::string PAGE_CHECKS = R"js(
  const d = Object.getOwnPropertyDescriptor(window, "__SORRELKIT_DESKTOP__");
  const early = {
    desktop: window.__SORRELKIT_DESKTOP__,
    init: window.__SORRELKIT_SHELL_INIT__,
    configurable: d ? d.configurable : null,
    enumerable: d ? d.enumerable : null,
    listed: Object.keys(window).includes("__SORRELKIT_DESKTOP__"),
    deleted: delete window.__SORRELKIT_DESKTOP__,
    redefine: (() => { try { Object.defineProperty(window, "__SORRELKIT_DESKTOP__", {value: false}); return "allowed"; } catch (e) { return "refused"; } })(),
    after: window.__SORRELKIT_DESKTOP__,
    ua: navigator.userAgent,
  };
  const contextMenuPrevented = () => !document.body.dispatchEvent(new MouseEvent("contextmenu", {bubbles: true, cancelable: true}));
)js";

// Reports its early state at once, then waits for the frame's "frame-done" message. It then adds a
// second target=_blank link by script and, 300 ms later, reports both links' target attributes. It
// clicks the later link only after that report's fetch settles, so leaving the page cannot cut the
// report off.
std::string top_page() {
    return std::string("<!doctype html><html><head><script>") + REPORT_JS + PAGE_CHECKS + R"js(
  report("top-early", early);
  // Leave the page only once the frame's reports have gone out.
  window.addEventListener("message", (event) => {
    if (event.data !== "frame-done") return;
    const present = document.getElementById("present");
    const later = document.createElement("a");
    later.target = "_blank";
    later.href = "/landed";
    later.textContent = "later";
    document.body.appendChild(later);
    setTimeout(() => {
      report("top-loaded", {prevented: contextMenuPrevented(), present: present.getAttribute("target"),
                            later: later.getAttribute("target")}).then(() => later.click());
    }, 300);
  });
)js" + "</script></head><body><a id='present' target='_blank' href='/landed'>present</a>"
           "<iframe src='/frame'></iframe></body></html>";
}

// Posts "frame-done" to its parent only after both of its report fetches settle. This is what lets
// the top page leave without losing the frame's reports.
std::string frame_page() {
    return std::string("<!doctype html><html><head><script>") + REPORT_JS + PAGE_CHECKS + R"js(
  const sent = report("frame-early", early);
  document.addEventListener("DOMContentLoaded", () => {
    const prevented = contextMenuPrevented();
    Promise.all([sent, report("frame-loaded", {prevented})]).then(() => parent.postMessage("frame-done", "*"));
  });
)js" + "</script></head><body>frame</body></html>";
}

// A same-window navigation leaves two history entries, /chart then /landed. opener reports true
// when window.opener is null.
const std::string LANDED_PAGE = std::string("<!doctype html><script>") + REPORT_JS +
                                "report('landed', {history: history.length, opener: window.opener === null});</script>";

// The flag and the init marker must already be true before page code runs, and the descriptor must
// be neither configurable nor enumerable. delete returns false, defineProperty throws, and "after"
// still reads true, so the page cannot remove or change the flag.
void expect_shell_globals(const nlohmann::json& early) {
    EXPECT_EQ(early["desktop"], true);
    EXPECT_EQ(early["init"], true);
    EXPECT_EQ(early["configurable"], false);
    EXPECT_EQ(early["enumerable"], false);
    EXPECT_EQ(early["listed"], false);
    EXPECT_EQ(early["deleted"], false);
    EXPECT_EQ(early["redefine"], "refused");
    EXPECT_EQ(early["after"], true);
    EXPECT_EQ(early["ua"], USER_AGENT);
}

}  // namespace

TEST(MainWindow, PagesAndFramesSeeTheShellBeforeTheirOwnScripts) {
    testsupport::WebServer server;
    server.page("/chart", top_page());
    server.page("/frame", frame_page());
    server.page("/landed", LANDED_PAGE);
    TempDir home;
    Shell shell(server.url("/chart"), home.path());

    // Both early reports come from the first script in each document, so they show what the shell
    // set up ahead of page scripts, in the top page and in the frame alike.
    for (const char* name : {"/report/top-early", "/report/frame-early"}) {
        auto r = server.wait_for(name, WAIT);
        ASSERT_TRUE(r) << name;
        SCOPED_TRACE(name);
        expect_shell_globals(report(*r));
    }
    auto loaded = server.wait_for("/report/top-loaded", WAIT);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(report(*loaded)["prevented"], true);
    // Both the link present at load and the one added later by script must have their target
    // rewritten to "_self".
    EXPECT_EQ(report(*loaded)["present"], "_self");
    EXPECT_EQ(report(*loaded)["later"], "_self");
    auto frame_loaded = server.wait_for("/report/frame-loaded", WAIT);
    ASSERT_TRUE(frame_loaded);
    EXPECT_EQ(report(*frame_loaded)["prevented"], true);

    // The link added by script opened in the same window.
    auto landed = server.wait_for("/report/landed", WAIT);
    ASSERT_TRUE(landed);
    // A history of 2 means the click navigated the existing window rather than opening a new one,
    // whose history would start at 1.
    EXPECT_EQ(report(*landed)["history"], 2);
    EXPECT_EQ(report(*landed)["opener"], true);
    // Earlier snapshots still show /chart, so this waits for main to reach /landed. A size of 1
    // then shows that no second window appeared.
    auto windows = shell.wait_windows([&](const nlohmann::json& w) {
        return w.contains("main") && w["main"]["url"] == server.url("/landed");
    });
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->size(), 1u) << windows->dump();

    // Every request counts here, including the frame and the report fetches, not just the top
    // page.
    for (auto& r : server.requests()) EXPECT_EQ(r.user_agent, USER_AGENT) << r.path;
}

TEST(MainWindow, OpensWithTheConfiguredWindowSettings) {
    testsupport::WebServer server;
    server.page("/chart", "<!doctype html><title>page title</title>chart");
    TempDir home;
    Shell shell(server.url("/chart"), home.path());
    // Waiting for a positive width skips snapshots taken before the window has its size.
    auto windows = shell.wait_windows([](const nlohmann::json& w) { return w.contains("main") && w["main"]["width"] > 0; });
    ASSERT_TRUE(windows);
    auto& main = (*windows)["main"];
    // The configured title wins over the page's <title>.
    EXPECT_EQ(main["title"], "Sorrelkit 行情客户端");  // the page's title is not taken over
    EXPECT_EQ(main["width"], 1280);
    EXPECT_EQ(main["height"], 800);
    EXPECT_EQ(main["user_agent"], USER_AGENT);
    EXPECT_EQ(main["icon_bytes"], 4096);
    EXPECT_EQ(main["icon_borrowed"], true);
    // The profile lives under the XDG_DATA_HOME the Shell constructor sets, here the test's temp
    // dir.
    EXPECT_EQ(main["data_directory"], (home.path() / "main" / "sorrelkit-profile").string());
}

TEST(MainWindow, ProfileKeepsCookiesBetweenRunsAndClosingEndsWithZero) {
    testsupport::WebServer server;
    // max-age makes this a persistent cookie rather than a session cookie. It can therefore only
    // reach the second run through the profile on disk.
    server.page("/chart", std::string("<!doctype html><script>") + REPORT_JS +
                              "document.cookie = 'persist=yes; max-age=3600; path=/'; report('set', {});</script>");
    TempDir home;
    {
        // The inner block destroys the first Shell before the second one starts, so the two runs
        // never share the profile at the same time.
        Shell first(server.url("/chart"), home.path());
        ASSERT_TRUE(server.wait_for("/report/set", WAIT));
        // Closing the only window must end the process with 0; stderr and stdout are attached to
        // make a failure readable.
        first.process->send_line("close main");
        EXPECT_EQ(first.exit_code(), 0) << first.process->stderr_text() << first.process->stdout_text();
    }
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "main" / "sorrelkit-profile"));
    EXPECT_TRUE(std::filesystem::exists(home.path() / "main" / "sorrelkit-profile" / "cookies.sqlite"));

    Shell second(server.url("/chart"), home.path());
    // Waits for a /chart request whose Cookie header carries the first run's value; other /chart
    // requests do not match.
    auto again = server.wait_for("/chart", WAIT, [](const testsupport::SeenRequest& r) {
        return r.cookie.find("persist=yes") != std::string::npos;
    });
    EXPECT_TRUE(again) << "the second run did not send the first run's cookie";
}

// One start-up that must fail. args are extra driver options; env overrides the child's
// environment; every text in stderr_has must appear in stderr.
struct FatalCase {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::vector<std::string> stderr_has;
};

// Each case gets a fresh home and its own Shell, so no profile or process carries over between
// cases.
TEST(StartUp, FatalRoadsEndWith101AndTheirTexts) {
    testsupport::WebServer server;
    server.page("/chart", "chart");
    const std::vector<FatalCase> cases = {
        {"no main entry", {"--no-main"}, {}, {"main window config must exist"}},
        {"setup hook error", {"--bad-icon"}, {}, {"Failed to setup app: invalid icon"}},
        {"context thread panics",
         {"--context-panic"},
         {},
         {"thread 'create-generated-context' panicked", "context build failed on purpose",
          "the generated application context panicked during its creation\n"}},
        {"no display",
         {},
         {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
         {"error while running the Sorrelkit desktop shell: ", "cannot open display"}},
        {"invalid update setting",
         {"--insecure-endpoint"},
         {},
         {"error while running the Sorrelkit desktop shell: ",
          "The configured updater endpoint must use a secure protocol like `https`."}},
        {"panic in a loop callback", {"--panic-in-loop"}, {}, {"panicked", "raised on purpose in the loop"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        Shell shell(server.url("/chart"), home.path(), c.args, c.env);
        EXPECT_EQ(shell.exit_code(), 101);
        // stderr is read apart from stdout and may trail the exit, so each text is polled for
        // rather than read once.
        for (auto& text : c.stderr_has) EXPECT_TRUE(shell.wait_stderr(text)) << text << "\n" << shell.process->stderr_text();
    }
}

// The engine's reload keys work in every window, before the page sees them.
TEST(Windows, ReloadKeysReloadEveryWindow) {
    testsupport::WebServer server;
    // The capturing keydown listener cancels every key. A reload that still happens therefore
    // comes from the engine, ahead of the page.
    server.page("/chart", std::string("<!doctype html><title>chart</title><script>") + REPORT_JS +
                              "addEventListener('keydown', (e) => e.preventDefault(), true);"
                              "addEventListener('load', () => report('ready', {}));</script>chart");
    server.page("/popup", "<!doctype html><title>popup</title>popup");
    TempDir home;
    // Keys go to whichever window has the focus, so the test uses a display of its own. An empty
    // name means Xvfb printed no display number.
    PrivateDisplay display;  // the keys go to whichever window has the focus
    ASSERT_FALSE(display.name.empty()) << display.server->stderr_text();
    Shell shell(server.url("/chart"), home.path(), {}, {{"DISPLAY", display.name}});
    ASSERT_TRUE(server.wait_for("/report/ready", WAIT));
    shell.process->send_line("eval main window.open('/popup')");
    // The first window opened from the page gets the label auth1; the wait also confirms the popup
    // has loaded its title.
    ASSERT_TRUE(shell.wait_windows([](const nlohmann::json& w) { return w.contains("auth1") && w["auth1"]["title"] == "popup"; }));

    // Counting requests per path before and after each key tells which window reloaded and how
    // many times.
    auto loads = [&](const std::string& path) {
        std::vector<testsupport::SeenRequest> out;
        for (auto& r : server.requests())
            if (r.path == path) out.push_back(r);
        return out;
    };
    struct Case {
        const char* title;
        const char* path;
        // past_cache means the reload must bypass the cache; the test expects this only for
        // ctrl+F5, and checks it through a no-cache Cache-Control header.
        const char* keys;
        bool past_cache;
    };
    const Case cases[] = {
        {"Sorrelkit 行情客户端", "/chart", "F5", false}, {"Sorrelkit 行情客户端", "/chart", "ctrl+r", false},
        {"Sorrelkit 行情客户端", "/chart", "ctrl+F5", true}, {"popup", "/popup", "F5", false},
        {"popup", "/popup", "ctrl+r", false},           {"popup", "/popup", "ctrl+F5", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.title) + " " + c.keys);
        auto before = loads(c.path).size();
        // The key command names the target window by its title, which is why the main window is
        // addressed by its configured title.
        auto typed = shell.command(std::string("key ") + c.title + " " + c.keys);
        ASSERT_TRUE(typed);
        // GTEST_SKIP ends the whole test, so every remaining case is skipped, not just this one.
        if (*typed == "missing") GTEST_SKIP() << "no XTest on this display";
        // Polls until the path is requested again or WAIT runs out. The assertion below then
        // demands exactly one new load: a press that reloaded twice fails too.
        for (auto until = std::chrono::steady_clock::now() + WAIT;
             loads(c.path).size() == before && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(50ms);
        auto after = loads(c.path);
        ASSERT_EQ(after.size(), before + 1);
        EXPECT_EQ(after.back().cache_control.find("no-cache") != std::string::npos, c.past_cache)
            << after.back().cache_control;
    }
}

// The clean-up before exit hides every window, from another thread; restoring
// shows again, where they stood, only the windows it hid.
TEST(Windows, CleanupHidesTheWindowsAndRestoringShowsThemAsTheyWere) {
    testsupport::WebServer server;
    server.page("/chart", std::string("<!doctype html><title>chart</title><script>") + REPORT_JS +
                              "addEventListener('load', () => report('ready', {}));</script>chart");
    TempDir home;
    // 300 ms is how long the clean-up waits for the event loop. The stderr text checked later
    // quotes this same number.
    Shell shell(server.url("/chart"), home.path(), {"--cleanup-wait-ms", "300"});
    ASSERT_TRUE(server.wait_for("/report/ready", WAIT));
    // Window a asks for left 150, top 130, so restore can be checked against that spot. /b gets
    // whatever placement the engine gives it.
    shell.process->send_line("eval main window.open('/a', 'a', 'width=300,height=200,left=150,top=130')");
    shell.process->send_line("eval main window.open('/b')");
    // The auth1 x check makes sure the placement has been applied before anything is hidden.
    ASSERT_TRUE(shell.wait_windows([](const nlohmann::json& w) { return w.contains("auth2") && w["auth1"]["x"] == 150; }));
    // auth2 is hidden by the test, not by the clean-up, so restore must leave it hidden.
    shell.process->send_line("hide auth2");
    // Matches only snapshots with exactly three windows, so a window that closed instead of hiding
    // fails the check.
    auto visible = [&](bool main, bool a1, bool a2) {
        return shell.wait_windows([=](const nlohmann::json& w) {
            return w.size() == 3 && w["main"]["visible"] == main && w["auth1"]["visible"] == a1 && w["auth2"]["visible"] == a2;
        });
    };
    ASSERT_TRUE(visible(true, true, false));

    // A restore whose tag no clean-up has used must still be answered.
    ASSERT_TRUE(shell.command("restore nothing-hidden-yet"));
    // cleanup and restore are paired by their tag, here "first".
    ASSERT_TRUE(shell.command("cleanup first"));
    ASSERT_TRUE(visible(false, false, false));
    ASSERT_TRUE(shell.command("restore first"));
    auto w = visible(true, true, false);
    ASSERT_TRUE(w);
    // The restored window is back at the spot it asked for, 150,130.
    EXPECT_EQ((*w)["auth1"]["x"], 150);
    EXPECT_EQ((*w)["auth1"]["y"], 130);

    // A busy loop: the clean-up says it goes on without it, and the windows
    // go once the loop gets to them.
    shell.process->send_line("block");
    // The command thread answers even while the event loop is stuck. Hiding waits until the loop
    // runs again after "unblock".
    ASSERT_TRUE(shell.command("cleanup busy"));
    EXPECT_TRUE(shell.wait_stderr(
        "cleanup before exit: the event loop did not answer within 300 ms; going on with the windows still shown"))
        << shell.process->stderr_text();
    ASSERT_TRUE(shell.command("unblock"));
    ASSERT_TRUE(visible(false, false, false));
    ASSERT_TRUE(shell.command("restore busy"));
    // Restoring "busy" shows main and auth1 again, while auth2, hidden before the clean-up, stays
    // hidden.
    ASSERT_TRUE(visible(true, true, false));
}
