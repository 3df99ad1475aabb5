// The engine's own dialogs under a real engine: script dialogs asked for by
// documents that have no page script yet, and the print dialog.
#include "tests/main/shell_fixture.hpp"

using namespace shelltest;

namespace {

// Calls alert and confirm of documents that are not yet their frame's page:
// the first document of a srcdoc frame before its own loads, and of a frame
// whose page has not arrived. These are the engine's own functions; a
// blocking dialog would hold the page, so the report comes only when every
// call returned at once.
const std::string ENGINE_DIALOGS_JS = R"js(
  function engineDialogs(name) {
    const fresh = (setup) => {
      const frame = document.createElement("iframe");
      setup(frame);
      document.body.append(frame);
      return frame.contentWindow;
    };
    const ask = (w) => ({
      engines: String(w.alert).includes("[native code]") && String(w.confirm).includes("[native code]"),
      alert: w.alert("行情提醒") === undefined,
      confirm: w.confirm("确定吗？"),
    });
    const out = {
      srcdoc: ask(fresh((f) => { f.srcdoc = "<p>srcdoc</p>"; })),
      loading: ask(fresh((f) => { f.src = "/slow-frame"; })),
    };
    // A later step of the same page still runs.
    return new Promise((resolve) => setTimeout(resolve, 0)).then(() => report(name, out));
  }
)js";

std::string page(const std::string& script, const std::string& body = "") {
    return "<!doctype html><html><head><script>" + std::string(REPORT_JS) + ENGINE_DIALOGS_JS + script +
           "</script></head><body>" + body + "</body></html>";
}

struct EngineDialogsTest : ::testing::Test {
    testsupport::WebServer local;                   // the web client's host
    testsupport::WebServer remote{0, "127.0.0.2"};  // a foreign host
    TempDir home;
    std::unique_ptr<Shell> shell;

    void start(const std::string& chart, std::vector<std::string> options = {}) {
        local.page("/chart", chart);
        shell = std::make_unique<Shell>(local.url("/chart"), home.path(), options);
    }
    nlohmann::json wait_report(testsupport::WebServer& server, const std::string& name) {
        auto r = server.wait_for("/report/" + name, 60s);
        EXPECT_TRUE(r) << name << "\n" << shell->process->stderr_text();
        return r ? report(*r) : nlohmann::json();
    }
};

}  // namespace

TEST_F(EngineDialogsTest, AlertAndConfirmOfDocumentsWithoutThePageScriptShowNothingAndAnswerFalse) {
    const nlohmann::json answered = {{"engines", true}, {"alert", true}, {"confirm", false}};
    const nlohmann::json expected = {{"srcdoc", answered}, {"loading", answered}};
    remote.page("/frame", page("window.onload = () => engineDialogs('foreign-frame');"));
    local.page("/popup", page("window.onload = () => engineDialogs('popup');"));
    start(page("window.onload = () => engineDialogs('main').then(() => window.open('/popup'));",
               "<iframe src='" + remote.url("/frame") + "'></iframe>"));
    ASSERT_EQ(wait_report(local, "main"), expected);
    ASSERT_EQ(wait_report(remote, "foreign-frame"), expected);
    ASSERT_EQ(wait_report(local, "popup"), expected);
}
