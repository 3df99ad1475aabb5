// Pages calling native commands through the bridge, under a real engine: the
// web client's host and another host, main window, popups and frames.
#include <algorithm>

#include "tests/main/shell_fixture.hpp"

using namespace shelltest;

namespace {

// Calls a plug-in command of each plug-in, one that a default set lists and
// an application command; reports each call's value or error value.
const std::string JUDGE_JS = R"js(
  const COMMANDS = ["updater/check_for_update", "dialog/show_message", "builtin:window/get_title", "load_quotes"];
  async function judge(name) {
    const out = {};
    for (const command of COMMANDS) {
      try {
        out[command] = {value: await window.__NATIVE_BRIDGE__.invoke(command, {n: 1})};
      } catch (e) {
        out[command] = e;
      }
    }
    return report(name, out);
  }
)js";

// The shared scripts come before body_script, so the page's own script can call report,
// answerWithin and judge.
std::string page(const std::string& body_script, const std::string& body = "") {
    return "<!doctype html><html><head><script>" + std::string(REPORT_JS) + ANSWER_WITHIN_JS + JUDGE_JS + body_script +
           "</script></head><body>" + body + "</body></html>";
}

// The leading space lets it follow a command name directly.
const std::string ACL = " not allowed by ACL";

// What judge() reports. The three plug-in and builtin commands are refused on every host, since
// nothing is granted. The application command load_quotes gets past the check to lookup ("not
// found") only on the web client's host, and is refused elsewhere.
nlohmann::json judged(bool web_client_host) {
    nlohmann::json out;
    for (auto c : {"updater/check_for_update", "dialog/show_message", "builtin:window/get_title"})
        out[c] = "Command " + std::string(c) + ACL;
    out["load_quotes"] = web_client_host ? "Command load_quotes not found" : "Command load_quotes" + ACL;
    return out;
}

struct BridgeTest : TwoHostTest {
    std::string key() {
        // Strips the 11-character "BRIDGE_KEY " prefix; with no such line within WAIT it returns
        // empty, which the caller's size check then fails.
        auto line = shell->process->wait_for_line([](const std::string& l) { return l.starts_with("BRIDGE_KEY "); }, WAIT);
        return line ? line->substr(11) : "";
    }
};

}  // namespace

TEST_F(BridgeTest, CallsAreJudgedByTheCallingPagesHostInWindowsPopupsAndFrames) {
    testsupport::WebServer other;  // another local server: "localhost" is just another host
    remote.page("/frame", page("judge('frame');"));
    other.page("/frame", page("judge('frame-localhost');"));
    remote.page("/popup", page("judge('popup-remote');"));
    remote.page("/elsewhere", page("judge('main-remote');"));
    local.page("/popup", page("judge('popup-local');"));
    // The main page on the web client's host holds one frame from remote and one from the other
    // server, named as localhost. It reports "ready" only after its own judge() has reported.
    start(page("judge('main').then(() => report('ready', {}));",
               "<iframe src='" + remote.url("/frame") + "'></iframe><iframe src='http://localhost:" +
                   std::to_string(other.port()) + "/frame'></iframe>"));

    EXPECT_EQ(wait_report(local, "main"), judged(true));
    EXPECT_EQ(wait_report(remote, "frame"), judged(false));
    EXPECT_EQ(wait_report(other, "frame-localhost"), judged(false));
    // Popups are opened only after main's calls are done, so the reports don't interleave.
    ASSERT_TRUE(local.wait_for("/report/ready", WAIT));

    eval("main", "window.open('/popup')");
    EXPECT_EQ(wait_report(local, "popup-local"), judged(true));
    eval("main", "window.open('" + remote.url("/popup") + "')");
    EXPECT_EQ(wait_report(remote, "popup-remote"), judged(false));
    // The two popups show up as windows auth1 and auth2.
    ASSERT_TRUE(shell->wait_windows([](auto& w) { return w.contains("auth1") && w.contains("auth2"); }));

    // The main window itself on a foreign host is judged by its new page's host.
    eval("main", "location.href = '" + remote.url("/elsewhere") + "'");
    EXPECT_EQ(wait_report(remote, "main-remote"), judged(false));
    // Refusals are answered quietly.
    EXPECT_EQ(shell->process->stderr_text().find("page bridge"), std::string::npos) << shell->process->stderr_text();
}

TEST_F(BridgeTest, CallWithAnotherKeyIsNotAnsweredAndLeavesOneLine) {
    // The pages' bridge script carries a key other than the run's.
    const std::string settle = R"js(
      const settle = (name) => Promise.race([
        window.__NATIVE_BRIDGE__.invoke("load_quotes", {}).then(() => "value", () => "error"),
        new Promise((resolve) => setTimeout(() => resolve("none"), 500))]).then((answer) => report(name, {answer}));
    )js";
    local.page("/popup", page(settle + "settle('popup');"));
    // --stale-key gives the pages a bridge key other than the run's.
    start(page(settle + "settle('main').then(() => window.open('/popup'));"), {"--stale-key"});
    // "none" means neither a value nor an error came within 500 ms: the call was dropped without
    // an answer.
    EXPECT_EQ(wait_report(local, "main")["answer"], "none");
    EXPECT_EQ(wait_report(local, "popup")["answer"], "none");
    // Each window's line comes at its own pace, after or before its page's report.
    for (const char* label : {"main", "auth1"})
        EXPECT_TRUE(shell->wait_stderr("page bridge: dropped a message from window `" + std::string(label) +
                                       "`: wrong bridge key\n"))
            << shell->process->stderr_text();
    // Taken after both lines were seen, so the counts below cover them.
    std::string err = shell->process->stderr_text();
    auto lines = [&](const std::string& text) {
        std::ptrdiff_t n = 0;
        // Counts occurrences by restarting the search one past each hit.
        for (auto at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
        return n;
    };
    // Exactly one line per window, with no repeats for the popup's or the main page's later
    // traffic.
    EXPECT_EQ(lines("page bridge: "), 2) << err;
    EXPECT_EQ(lines("page bridge: dropped a message from window `main`: wrong bridge key\n"), 1) << err;
    EXPECT_EQ(lines("page bridge: dropped a message from window `auth1`: wrong bridge key\n"), 1) << err;
}

TEST_F(BridgeTest, LoneSurrogatesReadAsReplacementCharactersAndAreJudgedQuietly) {
    // JSON.stringify writes a lone surrogate as an escape; a proper pair and
    // an escaped backslash before "ud800" are no such thing.
    start(page(R"js(
      const ask = (command, args) => window.__NATIVE_BRIDGE__.invoke(command, args).then(() => "value", (e) => e);
      Promise.all([
        ask("load_quotes\ud800", {}),
        ask("\udfff\ud800", null),
        ask("load_quotes\ud83d\ude00", ["\ud800"]),
        ask("load_quotes\\ud800", "\udc00"),
        ask("dialog/show_message", {message: "\udc00\ud83d\ude00\ud83d", title: "\ud800"}),
      ]).then((answers) => report("answers", {answers}));
    )js"));
    // The UTF-8 bytes of the replacement character.
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(wait_report(local, "answers")["answers"],
              nlohmann::json({"Command load_quotes" + fffd + " not found", "Command " + fffd + fffd + " not found",
                              "Command load_quotes\xF0\x9F\x98\x80 not found", "Command load_quotes\\ud800 not found",
                              "Command dialog/show_message not allowed by ACL"}));
    // None of these calls writes a bridge line.
    EXPECT_EQ(shell->process->stderr_text().find("page bridge"), std::string::npos) << shell->process->stderr_text();
}

TEST_F(BridgeTest, KeyStaysOutOfReachOfPageScripts) {
    // Everything the page can hook before its call records what passes
    // through; none of it may carry the key.
    start(page(R"js(
      const seen = [];
      let calls = 0;
      const hex = /[0-9a-f]{32}/;
      const stringify = JSON.stringify;
      const record = (x) => { calls++; try { const t = typeof x === "string" ? x : stringify(x); const m = hex.exec(t); if (m && seen.length < 20) seen.push(m[0]); } catch (_) {} };
      const wrap = (owner, name) => {
        const original = owner[name];
        owner[name] = function (...args) { args.forEach(record); record(this); return Reflect.apply(original, this, args); };
      };
      const rApply = Reflect.apply;
      Reflect.apply = function (f, self, args) { record(args); return rApply(f, self, args); };
      wrap(JSON, "stringify");
      wrap(JSON, "parse");
      wrap(window, "String");
      for (const name of ["call", "apply", "bind"]) wrap(Function.prototype, name);
      wrap(Promise.prototype, "then");
      wrap(String.prototype, "concat");
      let inside = false;
      Object.defineProperty(Object.prototype, "toJSON", { configurable: true, get() {
        if (!inside) { inside = true; try { record(Object.entries(this)); } finally { inside = false; } }
        return undefined; } });
      Object.defineProperty(Object.prototype, "key", { configurable: true, get() { record(this); return undefined; } });

      const bridge = window.__NATIVE_BRIDGE__;
      const d = Object.getOwnPropertyDescriptor(window, "__NATIVE_BRIDGE__");
      let replaced;
      try { window.__NATIVE_BRIDGE__ = {}; Object.defineProperty(window, "__NATIVE_BRIDGE__", {value: {}}); replaced = true; } catch (_) { replaced = false; }
      bridge.invoke("load_quotes", {nested: {a: [1, 2]}}).catch((e) => e).then((answer) => {
        delete Object.prototype.toJSON;
        delete Object.prototype.key;
        report("hooked", {answer, calls, seen, source: String(bridge.invoke), replaced,
                          frozen: Object.isFrozen(bridge), writable: d.writable, configurable: d.configurable});
      });
    )js"));
    // Read from the shell's output; its 32 characters match the length the page's hex pattern
    // looks for.
    std::string k = key();
    ASSERT_EQ(k.size(), 32u);
    auto r = wait_report(local, "hooked");
    EXPECT_EQ(r["answer"], "Command load_quotes not found");
    // A non-zero count shows the hooks did run, so an empty seen list means something.
    EXPECT_GT(r["calls"].get<int>(), 0);
    // The page could neither assign nor redefine the bridge global, and the bridge object is
    // frozen.
    EXPECT_EQ(r["replaced"], false);
    EXPECT_EQ(r["frozen"], true);
    EXPECT_EQ(r["writable"], false);
    EXPECT_EQ(r["configurable"], false);
    // Searches the whole report, including the invoke function's source text and every captured
    // hex run.
    EXPECT_EQ(r.dump().find(k), std::string::npos) << r.dump();
}

TEST_F(BridgeTest, FloodOfCallsIsAnsweredWhileTheWindowsStayResponsive) {
    // Even i calls dialog/show_message and odd i calls load_quotes; each answer is "value" or the
    // error.
    start(page(R"js(
      function flood() {
        const calls = [];
        for (let i = 0; i < 10000; i++)
          calls.push(window.__NATIVE_BRIDGE__.invoke(i % 2 ? "load_quotes" : "dialog/show_message", {i}).then(() => "value", (e) => e));
        Promise.all(calls).then((answers) => report("flood", {
          answers: answers.length,
          not_found: answers.filter((a) => a === "Command load_quotes not found").length,
          refused: answers.filter((a) => a === "Command dialog/show_message not allowed by ACL").length}));
      }
      addEventListener("load", () => report("ready", {}));
    )js"));
    // Flooding starts only after load, so the "ready" report is not queued behind the calls.
    ASSERT_TRUE(local.wait_for("/report/ready", WAIT));
    eval("main", "flood()");
    // The event loop keeps serving the windows while the calls come in.
    shell->process->send_line("retitle main busy");
    EXPECT_TRUE(shell->wait_windows([](auto& w) { return w.contains("main") && w["main"]["title"] == "busy"; }));
    auto r = wait_report(local, "flood");
    EXPECT_EQ(r["answers"], 10000);
    // Of i = 0..9999, 5000 are odd (load_quotes) and 5000 even (refused dialog calls).
    EXPECT_EQ(r["not_found"], 5000);
    EXPECT_EQ(r["refused"], 5000);
    // Closing the main window ends the process, which must exit with 0.
    shell->process->send_line("close main");
    EXPECT_EQ(shell->exit_code(), 0);
    EXPECT_EQ(shell->process->stderr_text().find("page bridge"), std::string::npos);
}

TEST_F(BridgeTest, BridgeKeptFromAFramesEarlierDocumentNoLongerSpeaksForIt) {
    // A page takes the bridge of a same-origin frame, then sends the frame to
    // the web client's host: the kept bridge must not pass for that host.
    remote.page("/inner", "<!doctype html>inner");
    // The top page on the foreign host takes its same-origin frame's invoke, then points the frame
    // at the web client's host. The kept function is tried once the frame has loaded.
    remote.page("/top", page(R"js(
      addEventListener("load", () => {
        const frame = document.getElementById("f");
        const kept = frame.contentWindow.__NATIVE_BRIDGE__.invoke;
        frame.onload = () => answerWithin(kept, 500).then((answer) => report("kept", {answer}));
        frame.src = ")js" + local.url("/plain") + R"js(";
      });
    )js", "<iframe id='f' src='/inner'></iframe>"));
    local.page("/plain", "<!doctype html>plain");
    // The start page sends the main window on to the foreign top page.
    start("<!doctype html><script>location.href = '" + remote.url("/top") + "';</script>");
    // The kept bridge gives no answer within 500 ms, neither a refusal nor a value.
    EXPECT_EQ(wait_report(remote, "kept")["answer"], "none");
}

TEST_F(BridgeTest, BridgeKeptAcrossANavigationToTheWebClientStaysWithItsOwnDocument) {
    // A foreign page keeps the bridge of its frame and of its popup and sends
    // both to the web client's host, whose page sends its body only when the
    // test says. Until that page starts, the foreign documents still run, and
    // what they send is theirs, though the frames already name the new address.
    local.held_page("/slow", "<!doctype html>slow");
    local.page("/plain", "<!doctype html>plain");
    remote.page("/inner", "<!doctype html>inner");
    // Once loaded, the popup hands itself to its opener's opened().
    remote.page("/opened", "<!doctype html><script>addEventListener('load', () => opener.opened(window));</script>");
    remote.page("/top", page(R"js(
      const answer = (invoke) => answerWithin(invoke, 1000);
      let headers = false;
      window.headersSent = () => { headers = true; };
      // Asks once, navigates, then keeps asking; reports the ten answers
      // that came after the new page's headers were sent.
      function race(name, target, navigate) {
        const kept = target.__NATIVE_BRIDGE__.invoke;
        answer(kept).then((before) => {
          const after = [];
          const ask = () => answer(kept).then((a) => {
            if (headers) after.push(a);
            if (after.length < 10) setTimeout(ask, 50);
            else report(name, {before, after});
          });
          navigate();
          ask();
        });
      }
      const SLOW = ")js" + local.url("/slow") + R"js(";
      window.opened = (popup) => race("popup", popup, () => { popup.location.href = SLOW; });
      addEventListener("load", () => {
        const frame = document.getElementById("f");
        race("frame", frame.contentWindow, () => { frame.src = SLOW; });
        // A document that runs no script makes no bridge of its own; the
        // one kept from the document before it no longer speaks.
        const sandboxed = document.getElementById("s");
        const kept = sandboxed.contentWindow.__NATIVE_BRIDGE__.invoke;
        sandboxed.sandbox = "";
        sandboxed.onload = () => answer(kept).then((a) => report("sandboxed", {answer: a}));
        sandboxed.src = ")js" + local.url("/plain") + R"js(";
        window.open("/opened");
      });
    )js", "<iframe id='f' src='/inner'></iframe><iframe id='s' src='/inner'></iframe>"));
    start("<!doctype html><script>location.href = '" + remote.url("/top") + "';</script>");

    auto deadline = std::chrono::steady_clock::now() + 60s;
    // Polls every 50 ms for up to 60 s until both the frame and the popup have requested /slow.
    while (std::ranges::count(local.requests(), "/slow", &testsupport::SeenRequest::path) < 2) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << shell->process->stderr_text();
        std::this_thread::sleep_for(50ms);
    }
    // Only answers that come after this flag is set land in the "after" lists.
    eval("main", "headersSent()");
    const std::string refused = "Command load_quotes" + ACL;
    // Before and after the navigation the kept bridges speak for the foreign document, so
    // load_quotes is refused, never "not found".
    for (auto name : {"frame", "popup"}) {
        auto r = wait_report(remote, name);
        EXPECT_EQ(r["before"], refused) << name;
        EXPECT_EQ(r["after"], nlohmann::json(std::vector<std::string>(10, refused))) << name << " " << r.dump();
    }
    // The sandboxed frame's new document runs no script, and the bridge kept from its earlier
    // document stays silent.
    auto s = wait_report(remote, "sandboxed");
    EXPECT_EQ(s["answer"], "none");
    // Lets the held response finish.
    local.release_held();
}

TEST_F(BridgeTest, AlertShowsNothingAndConfirmRejectsInPagesAndForeignFrames) {
    // The engine's own alert would hold the page until answered, so the
    // report after it arrives only when alert returned at once.
    const std::string dialogs = R"js(
      async function dialogs(name) {
        const out = {alert: alert("行情提醒") === undefined, own: !String(alert).includes("[native code]")};
        try {
          out.confirm = {value: await confirm("确定吗？")};
        } catch (e) {
          out.confirm = e;
        }
        return report(name, out);
      }
    )js";
    // alert returns undefined at once and is not the engine's native function; confirm rejects
    // with the ACL refusal of dialog/show_confirmation.
    const nlohmann::json expected = {
        {"alert", true}, {"own", true}, {"confirm", "Command dialog/show_confirmation not allowed by ACL"}};
    remote.page("/frame", page(dialogs + "dialogs('frame');"));
    local.page("/popup", page(dialogs + "dialogs('popup');"));
    start(page(dialogs + "dialogs('main').then(() => window.open('/popup'));",
               "<iframe src='" + remote.url("/frame") + "'></iframe>"));
    EXPECT_EQ(wait_report(local, "main"), expected);
    EXPECT_EQ(wait_report(remote, "frame"), expected);
    EXPECT_EQ(wait_report(local, "popup"), expected);
    // Let the probe look at the dialogs once more after the last call.
    ASSERT_TRUE(shell->wait_windows([](auto& w) { return w.contains("auth1"); }));
    // A round trip through the shell; once the title reads "settled", the probe output is known to
    // cover the last call.
    shell->process->send_line("retitle main settled");
    ASSERT_TRUE(shell->wait_windows([](auto& w) { return w.contains("main") && w["main"]["title"] == "settled"; }));
    std::string out = shell->process->stdout_text();
    // The probe's dialog list is printed empty and never with an entry.
    EXPECT_NE(out.find("DIALOGS []\n"), std::string::npos);
    EXPECT_EQ(out.find("DIALOGS [{"), std::string::npos) << out;
    EXPECT_EQ(shell->process->stderr_text().find("GtkDialog"), std::string::npos);
}
