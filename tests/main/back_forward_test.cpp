// Pages that Back and Forward bring back from the engine's back-forward
// cache, under a real engine: the restored documents call native commands
// and ask confirm as they did before they left, in the main window, its
// frames and popups.
#include "tests/main/shell_fixture.hpp"

using namespace shelltest;

namespace {

// Each showing of the document (pageshow) calls a command and confirm and
// reports both under the document's name and the number of the showing.
// go() navigates only once every report of the page and its frames has been
// answered: a load still running would keep the page out of the cache.
const std::string SHOWN_JS = R"js(
  // A property of the window, so that the parent's go() sees it.
  window.pending = Promise.resolve();
  const tell = (name, obj) => { pending = pending.then(() => report(name, obj)).then((r) => r.text()); };
  const answer = (promise) => promise.then((value) => ({value}), (e) => e);
  let shows = 0;
  addEventListener("pageshow", async (event) => {
    const n = ++shows;
    const call = await answer(window.__NATIVE_BRIDGE__.invoke("load_quotes", {}));
    const asked = await answer(confirm("确定吗？"));
    tell(NAME + "-" + n, {persisted: event.persisted, call, confirm: asked});
  });
  window.go = (navigate) => Promise.all([pending, ...Array.from(frames, (f) => f.pending)]).then(navigate);
)js";

std::string shown(const std::string& name, const std::string& body = "") {
    return "<!doctype html><html><head><script>" + std::string(REPORT_JS) + "const NAME = '" + name + "';" + SHOWN_JS +
           "</script></head><body>" + body + "</body></html>";
}

// What a document of the web client's host gets each time it is shown.
nlohmann::json answered(bool restored) {
    return {{"persisted", restored},
            {"call", "Command load_quotes not found"},
            {"confirm", "Command dialog/show_confirmation not allowed by ACL"}};
}

struct BackForwardTest : TwoHostTest {
    // Waits for the report of the document's n-th showing.
    nlohmann::json shown_report(testsupport::WebServer& server, const std::string& name, int n) {
        return wait_report(server, name + "-" + std::to_string(n));
    }
};

}  // namespace

TEST_F(BackForwardTest, DocumentsRestoredByBackAndForwardCallAndConfirmAsBefore) {
    local.page("/inner", shown("inner"));
    local.page("/other", shown("other"));
    local.page("/opened", shown("opened"));
    local.page("/opened-next", shown("opened-next"));
    start(shown("chart", "<iframe src='/inner'></iframe>"));
    ASSERT_EQ(shown_report(local, "chart", 1), answered(false));
    ASSERT_EQ(shown_report(local, "inner", 1), answered(false));

    eval("main", "go(() => { location.href = '/other'; })");
    ASSERT_EQ(shown_report(local, "other", 1), answered(false));
    eval("main", "go(() => history.back())");
    ASSERT_EQ(shown_report(local, "chart", 2), answered(true));
    ASSERT_EQ(shown_report(local, "inner", 2), answered(true));
    eval("main", "go(() => history.forward())");
    ASSERT_EQ(shown_report(local, "other", 2), answered(true));

    eval("main", "window.open('/opened')");
    ASSERT_EQ(shown_report(local, "opened", 1), answered(false));
    eval("auth1", "go(() => { location.href = '/opened-next'; })");
    ASSERT_EQ(shown_report(local, "opened-next", 1), answered(false));
    eval("auth1", "go(() => history.back())");
    ASSERT_EQ(shown_report(local, "opened", 2), answered(true));
    eval("auth1", "go(() => history.forward())");
    ASSERT_EQ(shown_report(local, "opened-next", 2), answered(true));
    EXPECT_EQ(shell->process->stderr_text().find("page bridge"), std::string::npos) << shell->process->stderr_text();
}

TEST_F(BackForwardTest, BridgeKeptFromAForeignPageNeverSpeaksForTheWebClientPageBackInItsPlace) {
    // A foreign page's popup keeps its opener's bridge; the main window goes
    // Back to the web client's page and Forward again.
    remote.page("/top", shown("top") + "<script>addEventListener('load', () => window.open('/keeper'));</script>");
    remote.page("/keeper", "<!doctype html><script>" + std::string(REPORT_JS) + ANSWER_WITHIN_JS + R"js(
      const kept = opener.__NATIVE_BRIDGE__.invoke;
      window.ask = (name) => answerWithin(kept, 1000).then((answer) => report(name, {answer}));
      ask("kept-before");
    )js" + "</script>");
    start(shown("chart"));
    ASSERT_EQ(shown_report(local, "chart", 1), answered(false));
    eval("main", "go(() => { location.href = '" + remote.url("/top") + "'; })");
    const std::string refused = "Command load_quotes not allowed by ACL";
    ASSERT_EQ(wait_report(remote, "kept-before")["answer"], refused);

    eval("main", "go(() => history.back())");
    ASSERT_EQ(shown_report(local, "chart", 2), answered(true));
    eval("auth1", "ask('kept-at-chart')");
    // The page that made the bridge is not shown: no answer at all.
    EXPECT_EQ(wait_report(remote, "kept-at-chart")["answer"], "none");

    eval("main", "history.forward()");
    ASSERT_FALSE(shown_report(remote, "top", 2).is_null());
    eval("auth1", "ask('kept-at-top')");
    auto back_at_top = wait_report(remote, "kept-at-top")["answer"];
    // Its own page again if the cache kept it, a new one if not; never the web client's.
    EXPECT_TRUE(back_at_top == refused || back_at_top == "none") << back_at_top;
}
