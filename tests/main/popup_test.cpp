// Popups for the pages' new-window requests, under a real engine.
#include "tests/main/shell_fixture.hpp"

using namespace shelltest;

namespace {

bool has(const nlohmann::json& w, const char* label) { return w.contains(label); }

struct PopupTest : ::testing::Test {
    testsupport::WebServer server;
    TempDir home;
    std::unique_ptr<Shell> shell;

    void start(std::vector<std::string> extra = {}, std::map<std::string, std::optional<std::string>> env = {}) {
        server.page("/chart", std::string("<!doctype html><title>chart</title><script>") + REPORT_JS +
                                  "addEventListener('load', () => report('ready', {}));</script>"
                                  "<a id='l' href='/switched'>l</a>");
        shell = std::make_unique<Shell>(server.url("/chart"), home.path(), extra, env);
        // Scripts sent before the page has loaded would run in the document it replaces.
        ASSERT_TRUE(server.wait_for("/report/ready", WAIT));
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
    auto early = server.wait_for("/report/popup-early", WAIT);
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
    ASSERT_TRUE(server.wait_for("/after-blank", WAIT));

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
    ASSERT_TRUE(server.wait_for("/report/logged-in", WAIT));
    eval("main", std::string(REPORT_JS) +
                     "report('main-sees', {cookie: document.cookie, storage: localStorage.getItem('k')})");
    auto seen = server.wait_for("/report/main-sees", WAIT);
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
    ASSERT_TRUE(server.wait_for("/report/opened", WAIT));
    auto line = "failed to create popup window for " + server.url("/p1") + ": refused on purpose\n";
    EXPECT_TRUE(shell->wait_stderr(line)) << shell->process->stderr_text();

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

// Whatever address the engine hands over, with stray '%' signs, escapes, user
// names, IP literals, IDN hosts or odd schemes, is navigated to in any frame
// and opened as a popup: the URL type drops none of them.
TEST_F(PopupTest, EveryAddressTheEngineHandsOverIsNavigatedToAndOpened) {
    server.page("/next", std::string("<!doctype html><title>next</title><script>") + REPORT_JS +
                             "report('next', {href: location.href});</script>");
    start();
    const std::string port = std::to_string(server.port());
    struct Framed {
        std::string address, path, query;  // the request the server sees
    };
    const Framed framed[] = {
        {"/f/100%zz", "/f/100%zz", ""},
        {"/f/stray?q=%", "/f/stray", "%"},
        {"/f/fragment#a%", "/f/fragment", ""},
        {"/f/escapes%41%2f?q=%2", "/f/escapesA/", "%2"},
        {"http://u:p%zz@127.0.0.1:" + port + "/f/userinfo", "/f/userinfo", ""},
        {"http://[::ffff:127.0.0.1]:" + port + "/f/ipv6", "/f/ipv6", ""},
        {"http://例え.localhost:" + port + "/f/idn", "/f/idn", ""},
    };
    // One deadline for every wait, so that a run where nothing comes still ends in time.
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    auto left = [&] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                        std::chrono::milliseconds(100));
    };
    std::string frames = "addEventListener('message', (e) => report('framed', {got: e.data}));"
                         "const frame = (src) => { const f = document.createElement('iframe'); f.src = src;"
                         " document.body.appendChild(f); return f; };";
    for (const auto& f : framed) frames += "frame('" + f.address + "');";
    // Documents of their own, and a frame sent from a page to about:blank.
    frames += "frame('data:text/html,<script>parent.postMessage(\"data 100%zz\", \"*\")</script>');"
              "frame(URL.createObjectURL(new Blob(['<script>parent.postMessage(\"blob\", \"*\")</script>'],"
              " {type: 'text/html'})));"
              "const b = frame('/f/before-blank');"
              "b.onload = () => { b.onload = () => report('framed', {got: b.contentWindow.location.href});"
              " b.src = 'about:blank'; };";
    eval("main", frames);
    for (const auto& f : framed) {
        SCOPED_TRACE(f.address);
        EXPECT_TRUE(server.wait_for(f.path, left(), [&](auto& r) {
            return f.query.empty() || (r.params.contains("q") && r.params.at("q") == f.query);
        }));
    }
    for (const char* got : {"data 100%zz", "blob", "about:blank"})
        EXPECT_TRUE(server.wait_for("/report/framed", left(), [&](auto& r) { return report(r)["got"] == got; })) << got;

    const std::string opened[] = {"/p/100%zz?q=%", "http://例え.localhost:" + port + "/p/idn",
                                  "http://[::1]:1/", "foo:/..//x", "web+x:a/../b%", "about:blank",
                                  "data:text/html,hi%zz"};
    std::string opens;
    for (const auto& address : opened) opens += "window.open('" + address + "');";
    eval("main", opens);
    auto w = shell->wait_windows([&](auto& w) { return w.size() == 1 + std::size(opened); }, left());
    ASSERT_TRUE(w) << shell->process->stderr_text();
    EXPECT_TRUE(server.wait_for("/p/100%zz", left()));
    EXPECT_TRUE(server.wait_for("/p/idn", left()));

    // The main frame last, as the navigation replaces the page.
    eval("main", "location.href = '/next?q=100%#a%'");
    auto next = server.wait_for("/report/next", left());
    ASSERT_TRUE(next);
    EXPECT_EQ(report(*next)["href"], server.url("/next?q=100%#a%"));
    EXPECT_TRUE(shell->wait_windows(
        [&](auto& w) { return has(w, "main") && w["main"]["url"] == server.url("/next?q=100%#a%"); }, left()));
}

namespace {

size_t count_requests(testsupport::WebServer& server, const std::string& path) {
    size_t n = 0;
    for (auto& r : server.requests()) n += r.path == path;
    return n;
}

struct CloseCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> opens;  // opener label, path it opens (auth1, auth2, ...)
    std::string closed;                                       // its page keeps timers and a pending navigation
    std::string survivor;                                     // a popup the closed window opened
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

struct ClosedOpener : PopupTest, ::testing::WithParamInterface<CloseCase> {};

}  // namespace

// A closed window's page ends with it, whatever popups it opened; those go on
// working, and the last close ends the process with 0.
TEST_P(ClosedOpener, StopsItsPageWhileItsPopupsGoOnWorking) {
    const CloseCase& c = GetParam();
    server.page("/third", "<!doctype html><title>Third</title>third");
    start();
    for (std::size_t i = 0; i < c.opens.size(); ++i) {
        auto& [opener, path] = c.opens[i];
        eval(opener, "window.open('" + path + "')");
        std::string label = "auth" + std::to_string(i + 1);
        ASSERT_TRUE(wait([&](auto& w) { return has(w, label.c_str()) && w[label]["url"] == server.url(path); }));
    }
    // The page ticks, and navigates away once a tick is answered "go".
    server.page("/tick", "wait");
    eval(c.closed, "setInterval(() => fetch('/tick').then((r) => r.text()).then((t) => {"
                   "  if (t === 'go') { document.title = 'late'; location.href = '/after-close'; } }), 50);");
    ASSERT_TRUE(server.wait_for("/tick", WAIT));
    shell->process->send_line("close " + c.closed);
    ASSERT_TRUE(wait([&](auto& w) { return !has(w, c.closed.c_str()) && has(w, c.survivor.c_str()); }));
    // The engine may run the page a little longer than the window lives,
    // longer on a busy machine: its ticks die out, and its navigation, asked
    // for only now, goes nowhere.
    server.page("/tick", "go");
    auto quiet_for = [&](std::chrono::milliseconds quiet) {
        const auto until = std::chrono::steady_clock::now() + WAIT;
        auto ticks = count_requests(server, "/tick");
        auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - since < quiet) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(50ms);
            if (auto now = count_requests(server, "/tick"); now != ticks) {
                ticks = now;
                since = std::chrono::steady_clock::now();
            }
        }
        return true;
    };
    ASSERT_TRUE(quiet_for(2s)) << count_requests(server, "/tick") << " ticks";
    const auto ticks = count_requests(server, "/tick");
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(count_requests(server, "/tick"), ticks);
    EXPECT_FALSE(server.wait_for("/after-close", 0ms));

    // The survivor loads, navigates, takes a title and opens a popup of its own.
    eval(c.survivor, "location.href = '/third'");
    ASSERT_TRUE(wait([&](auto& w) {
        return has(w, c.survivor.c_str()) && w[c.survivor]["url"] == server.url("/third") &&
               w[c.survivor]["title"] == "Third";
    }));
    eval(c.survivor, "window.open('/fourth')");
    std::string next = "auth" + std::to_string(c.opens.size() + 1);
    auto w = wait([&](auto& w) { return has(w, next.c_str()) && w[next]["url"] == server.url("/fourth"); });
    ASSERT_TRUE(w);
    for (auto& [label, _] : w->items()) shell->process->send_line("close " + label);
    EXPECT_EQ(shell->exit_code(), 0) << shell->process->stderr_text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosedOpener,
    ::testing::Values(CloseCase{"MainWithAPopupOpen", {{"main", "/first"}}, "main", "auth1"},
                      CloseCase{"PopupWithItsOwnPopupOpen", {{"main", "/first"}, {"auth1", "/second"}}, "auth1", "auth2"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct ScaledPopups : PopupTest, ::testing::WithParamInterface<int> {
    // Large enough for every window at twice the size.
    PrivateDisplay display{"3840x2400"};

    void TearDown() override { shell.reset(); }  // before its screen goes

    // The X server's own view of the window with that title, in device pixels.
    std::optional<nlohmann::json> x_geometry(const std::string& title) {
        auto answer = shell->command("xgeom " + title);
        if (!answer || *answer == "missing") return std::nullopt;
        return nlohmann::json::parse(*answer);
    }
};

}  // namespace

// Only what the page asked for is applied, in logical units; the rest is the
// builder's 800x600 at the window system's place (the origin here, with no
// window manager).
TEST_P(ScaledPopups, GetWhatThePageAskedForInLogicalUnits) {
    const int scale = GetParam();
    struct Case {
        const char* name;
        const char* open;  // run in the main page; opens /caseN
        int width, height;
        std::optional<std::pair<int, int>> place;
    };
    const Case cases[] = {
        {"link with a named target",
         "const a = document.createElement('a'); a.href = '/case1'; a.target = 'named'; document.body.append(a); a.click()",
         800, 600, std::nullopt},
        {"target switched to _blank", "const l = document.getElementById('l'); l.href = '/case2'; l.target = '_blank'; l.click()",
         800, 600, std::nullopt},
        {"window.open without features", "window.open('/case3')", 800, 600, std::nullopt},
        {"size only", "window.open('/case4', 'c4', 'width=420,height=320')", 420, 320, std::nullopt},
        {"size and position", "window.open('/case5', 'c5', 'width=420,height=320,left=150,top=130')", 420, 320,
         std::pair(150, 130)},
    };
    for (int i = 1; i <= 5; ++i) {
        std::string n = std::to_string(i);
        server.page("/case" + n, "<!doctype html><title>case" + n + "</title><script>" + REPORT_JS +
                                     "const send = () => report('case" + n + "', {w: innerWidth, h: innerHeight});"
                                     "addEventListener('load', send); addEventListener('resize', send);</script>case");
    }
    ASSERT_FALSE(display.name.empty()) << display.server->stderr_text();
    start({}, {{"GDK_SCALE", std::to_string(scale)}, {"DISPLAY", display.name}});
    int label = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string n = std::to_string(++label), auth = "auth" + n;
        eval("main", c.open);
        auto w = wait([&](auto& w) { return has(w, auth.c_str()) && w[auth]["title"] == "case" + n; });
        ASSERT_TRUE(w);
        EXPECT_EQ((*w)[auth]["width"], c.width);
        EXPECT_EQ((*w)[auth]["height"], c.height);
        // The page reports its size at load and at every change; the window
        // may reach its size after the page has loaded.
        auto page = server.wait_for("/report/case" + n, WAIT, [&](const testsupport::SeenRequest& r) {
            return report(r)["w"] == c.width && report(r)["h"] == c.height;
        });
        std::string sizes;
        for (auto& r : server.requests())
            if (r.path == "/report/case" + n) sizes += report(r).dump() + " ";
        EXPECT_TRUE(page) << "the page saw " << sizes;
        auto [px, py] = c.place.value_or(std::pair(0, 0));
        const nlohmann::json expected = {{"x", px * scale}, {"y", py * scale}, {"width", c.width * scale}};
        std::optional<nlohmann::json> x;
        for (auto until = std::chrono::steady_clock::now() + WAIT; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(100ms)) {
            x = x_geometry("case" + n);
            if (x && (*x)["x"] == expected["x"] && (*x)["y"] == expected["y"] && (*x)["width"] == expected["width"])
                break;
        }
        ASSERT_TRUE(x);
        EXPECT_EQ((*x)["x"], expected["x"]);
        EXPECT_EQ((*x)["y"], expected["y"]);
        EXPECT_EQ((*x)["width"], expected["width"]);
    }
}

INSTANTIATE_TEST_SUITE_P(Scale, ScaledPopups, ::testing::Values(1, 2));
