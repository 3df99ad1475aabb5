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
      loading: ask(fresh((f) => { f.src = "/not-yet-here"; })),
    };
    // A later step of the same page still runs.
    return new Promise((resolve) => setTimeout(resolve, 0)).then(() => report(name, out));
  }
)js";

std::string page(const std::string& script, const std::string& body = "") {
    return "<!doctype html><html><head><script>" + std::string(REPORT_JS) + ENGINE_DIALOGS_JS + script +
           "</script></head><body>" + body + "</body></html>";
}

using EngineDialogsTest = TwoHostTest;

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

namespace {

struct PrintDialogTest : EngineDialogsTest {
    // The print dialogs as the driver last reported them.
    nlohmann::json prints() {
        auto out = "\n" + shell->process->stdout_text();
        auto at = out.rfind("\nPRINTS ");
        if (at == std::string::npos) return nlohmann::json::array();
        auto end = out.find('\n', at + 1);
        if (end == std::string::npos) return nlohmann::json::array();
        return nlohmann::json::parse(out.substr(at + 8, end - at - 8));
    }
    bool wait_prints(const std::function<bool(const nlohmann::json&)>& pred, std::chrono::milliseconds timeout = WAIT) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!pred(prints())) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    // Waits for the one print dialog, shown for the window of that title; returns its title.
    std::string wait_print_dialog(const std::string& parent) {
        std::string title;
        bool shown = wait_prints([&](const nlohmann::json& p) {
            if (p.size() != 1 || !p[0]["mapped"] || p[0]["parent"] != parent) return false;
            title = p[0]["title"];
            return true;
        });
        EXPECT_TRUE(shown) << prints() << "\n" << shell->process->stderr_text();
        return title;
    }
    // Escape, as a user would press it, until the dialog is gone.
    bool dismiss(const std::string& title) {
        auto deadline = std::chrono::steady_clock::now() + WAIT;
        while (std::chrono::steady_clock::now() < deadline) {
            auto typed = shell->command("key " + title + " Escape");
            if (!typed) return false;
            if (*typed == "missing" && prints().empty()) return true;
            if (wait_prints([](const nlohmann::json& p) { return p.empty(); }, 5s)) return true;
        }
        return false;
    }
    void expect_clean_exit() {
        EXPECT_EQ(shell->exit_code(WAIT), 0);
        std::string err = shell->process->stderr_text();
        EXPECT_EQ(err.find("Gtk-CRITICAL"), std::string::npos) << err;
        EXPECT_EQ(err.find("Gtk-WARNING"), std::string::npos) << err;
    }
};

const std::string MAIN_TITLE = "Sorrelkit 行情客户端";

}  // namespace

TEST_F(PrintDialogTest, DialogFromThePageAndFromAFrameClosesCleanly) {
    remote.page("/frame", page("window.onmessage = () => { print(); report('frame-printed', {}); };"));
    start(page("window.onload = () => report('ready', {});", "<iframe src='" + remote.url("/frame") + "'></iframe>"),
          {"--startup-delay-ms", "3600000"});
    ASSERT_FALSE(wait_report(local, "ready").is_null());

    shell->process->send_line("eval main print(); report('printed', {});");
    std::string title = wait_print_dialog(MAIN_TITLE);
    ASSERT_FALSE(title.empty());
    ASSERT_TRUE(dismiss(title)) << prints();
    // The page goes on once its dialog is answered.
    ASSERT_FALSE(wait_report(local, "printed").is_null());

    shell->process->send_line("eval main frames[0].postMessage('print', '*');");
    ASSERT_FALSE(wait_print_dialog(MAIN_TITLE).empty());
    ASSERT_TRUE(dismiss(title)) << prints();
    ASSERT_FALSE(wait_report(remote, "frame-printed").is_null());

    shell->process->send_line("close main");
    expect_clean_exit();
}

TEST_F(PrintDialogTest, ClosingTheWindowClosesItsDialog) {
    local.page("/popup", "<!doctype html><title>popup</title>popup");
    start(page("window.onload = () => report('ready', {});"), {"--startup-delay-ms", "3600000"});
    ASSERT_FALSE(wait_report(local, "ready").is_null());

    // A popup's dialog goes with the popup; its opener carries on.
    shell->process->send_line("eval main window.open('/popup');");
    ASSERT_TRUE(shell->wait_windows([](auto& w) { return w.contains("auth1") && w["auth1"]["title"] == "popup"; }, WAIT));
    shell->process->send_line("eval auth1 print();");
    ASSERT_FALSE(wait_print_dialog("popup").empty());
    shell->process->send_line("close auth1");
    ASSERT_TRUE(wait_prints([](const nlohmann::json& p) { return p.empty(); })) << prints();
    shell->process->send_line("eval main report('after-popup', {});");
    ASSERT_FALSE(wait_report(local, "after-popup").is_null());

    // The last window's dialog goes with it, and so does the process.
    shell->process->send_line("eval main print();");
    ASSERT_FALSE(wait_print_dialog(MAIN_TITLE).empty());
    shell->process->send_line("close main");
    expect_clean_exit();
}
