// The update service in the real client: the Help menu and the start-up
// check against a real local HTTPS feed, message dialogs answered through the
// X server as a user answers them, the download and the hand-over.
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/main/shell_fixture.hpp"
#include "tests/support/x11_input.hpp"
#include "tests/updater/support.hpp"

using namespace shelltest;
namespace x11 = testsupport::x11;

namespace {

const std::string APP_TITLE = "Sorrelkit 行情客户端";
const std::string UP_TO_DATE = "当前已是最新版本。";
const std::string CHECK_FAILED = "检查更新失败，请检查网络连接后重试。";
const std::string INSTALL_FAILED = "下载或安装更新失败，请稍后重试。";
const std::string PROMPT = "发现新版本 1.2.0。\n现在下载并安装吗？\n\n更新内容：\n修复若干问题";

// Writes its arguments, one a line, to $HANDOVER_ARGV_FILE.
const std::string INSTALLER_SCRIPT =
    "#!/bin/sh\n"
    "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$HANDOVER_ARGV_FILE.part\"\n"
    "mv \"$HANDOVER_ARGV_FILE.part\" \"$HANDOVER_ARGV_FILE\"\n";

// The release feed and the installer over HTTPS on a free port.
struct FeedServer {
    int feed_status = 204;  // 200 offers 1.2.0
    int installer_status = 200;
    std::string installer;
    int pieces = 1;  // the installer is sent in this many pieces, 150 ms apart
    std::atomic<bool> stall{false};  // after the first piece nothing more comes
    std::atomic<int> feed_requests{0};

    updater_test::TestPki pki{"IP:127.0.0.1"};
    updater_test::SodiumKey key;
    std::unique_ptr<updater_test::LocalServer> server = updater_test::LocalServer::tls(pki.server_cert, pki.server_key);

    ~FeedServer() { stall = false; }

    FeedServer() {
        server->http().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            ++feed_requests;
            res.status = feed_status;
            if (feed_status != 200) return;
            nlohmann::json feed = {{"version", "v1.2.0"},
                                   {"notes", "修复若干问题"},
                                   {"platforms",
                                    {{"windows-x86_64-nsis",
                                      {{"url", server->url("https", "/installer")},
                                       {"signature", key.signature_base64(installer)}}}}}};
            res.set_content(feed.dump(), "application/json");
        });
        server->http().Get("/installer", [this](const httplib::Request&, httplib::Response& res) {
            res.status = installer_status;
            if (installer_status != 200) return;
            res.set_content_provider(installer.size(), "application/octet-stream",
                                     [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         std::size_t piece = installer.size() / pieces + 1;
                                         for (int i = 0; offset > 0 && stall && i < 500; ++i)
                                             std::this_thread::sleep_for(20ms);
                                         if (offset > 0 && stall) return false;
                                         if (offset > 0) std::this_thread::sleep_for(150ms);
                                         sink.write(installer.data() + offset, std::min(piece, length));
                                         return true;
                                     });
        });
    }

    std::vector<std::string> args() const {
        return {"--feed", server->url("https", "/latest.json"), "--pubkey", key.pubkey_base64(), "--accept-invalid-certs"};
    }
};

struct UpdateTest : ::testing::Test {
    x11::PrivateDisplay display;
    x11::Input input{display.name()};
    testsupport::WebServer web;
    TempDir home, tmp;
    FeedServer feed;
    std::unique_ptr<Shell> shell;

    void start(std::vector<std::string> extra = {}) {
        web.page("/chart", std::string("<!doctype html><title>chart</title><script>") + REPORT_JS +
                               "addEventListener('load', () => report('ready', {}));</script>chart");
        auto args = feed.args();
        args.insert(args.end(), extra.begin(), extra.end());
        // Only the tests of the start-up check see it.
        if (std::find(extra.begin(), extra.end(), "--startup-delay-ms") == extra.end())
            args.insert(args.end(), {"--startup-delay-ms", "3600000"});
        shell = std::make_unique<Shell>(web.url("/chart"), home.path(), args,
                                        std::map<std::string, std::optional<std::string>>{
                                            {"DISPLAY", display.name()},
                                            {"TMPDIR", tmp.path().string()},
                                            {"HANDOVER_ARGV_FILE", (tmp / "argv.txt").string()}});
        ASSERT_TRUE(web.wait_for("/report/ready", WAIT));
    }

    // The latest report with the given prefix.
    nlohmann::json latest(const std::string& prefix) {
        auto out = shell->process->stdout_text();
        auto at = out.rfind(prefix + " ");
        if (at == std::string::npos) return nullptr;
        auto end = out.find('\n', at);
        if (end == std::string::npos) return nullptr;
        return nlohmann::json::parse(out.substr(at + prefix.size() + 1, end - at - prefix.size() - 1));
    }
    nlohmann::json dialogs() {
        auto d = latest("DIALOGS");
        return d.is_null() ? nlohmann::json::array() : d;
    }
    // Waits until the open dialogs satisfy pred and have stayed as they are
    // for a moment, so that they are on screen where they were reported.
    std::optional<nlohmann::json> wait_dialogs(const std::function<bool(const nlohmann::json&)>& pred,
                                               std::chrono::milliseconds timeout = WAIT) {
        return wait_settled("DIALOGS", pred, timeout);
    }
    std::optional<nlohmann::json> wait_settled(const std::string& report,
                                               const std::function<bool(const nlohmann::json&)>& pred,
                                               std::chrono::milliseconds timeout = WAIT) {
        auto until = std::chrono::steady_clock::now() + timeout;
        auto changed = std::chrono::steady_clock::now();
        nlohmann::json last = nullptr;
        for (;;) {
            auto d = latest(report);
            if (d.is_null()) d = nlohmann::json::array();
            auto now = std::chrono::steady_clock::now();
            if (d != last) changed = now;
            last = d;
            if (pred(d) && now - changed >= 300ms) return d;
            if (now > until) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
    }
    std::optional<nlohmann::json> wait_texts(const std::vector<std::string>& texts) {
        auto d = wait_dialogs([&](const nlohmann::json& d) {
            std::vector<std::string> seen;
            for (auto& x : d) {
                seen.push_back(x["text"]);
                // Laid out: every button has its place on the screen.
                for (auto& b : x["buttons"])
                    if (b["x"] == 0 && b["y"] == 0) return false;
            }
            return seen == texts;
        });
        if (!d) ADD_FAILURE() << "dialogs open: " << dialogs().dump() << "\nstderr: " << shell->process->stderr_text();
        return d;
    }
    // Returns once the event loop has handled the menu event: whether it
    // started a check is decided there.
    void menu() {
        shell->process->send_line("menu check-updates");
        EXPECT_TRUE(shell->command("sync"));
    }
    // What the user sees end may end inside a moment later (a declined
    // prompt's flow ends on the dialog's answer thread), and a check asked for
    // before that does nothing: this waits until no update flow is under way.
    bool wait_idle() {
        for (auto until = std::chrono::steady_clock::now() + WAIT; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(50ms))
            if (shell->command("update-running") == "false") return true;
        return false;
    }
    // The installer outlives the program that started it.
    bool wait_file(const std::filesystem::path& path) {
        for (auto until = std::chrono::steady_clock::now() + WAIT; !std::filesystem::exists(path);
             std::this_thread::sleep_for(20ms))
            if (std::chrono::steady_clock::now() > until) return false;
        return true;
    }

    // Closes the dialog as a user would and waits until it has gone. On a
    // loaded machine the X server without a window manager now and then loses
    // input given to a window that has only just appeared; the user then
    // does it again, and so does this, as long as that same dialog is open.
    void answer(const nlohmann::json& dialog, const std::function<void()>& act) {
        auto gone = [&](const nlohmann::json& open) {
            return shell->process->wait_exit(0ms) ||
                   std::none_of(open.begin(), open.end(), [&](auto& d) { return d["xid"] == dialog["xid"]; });
        };
        for (int attempt = 0; attempt < 3; ++attempt) {
            act();
            if (wait_dialogs(gone, 15s)) return;
        }
        ADD_FAILURE() << "the dialog stayed open: " << dialog.dump();
    }
    void click(const nlohmann::json& dialog, std::size_t button) {
        answer(dialog, [&] {
            // Where the button is now.
            nlohmann::json now = dialog;
            for (auto& d : dialogs())
                if (d["xid"] == dialog["xid"]) now = d;
            input.click(now["xid"], now["buttons"][button]["x"], now["buttons"][button]["y"]);
        });
    }
    void press_key(const nlohmann::json& dialog, const std::string& key) {
        answer(dialog, [&] { input.press_key(dialog["xid"], key); });
    }
    void request_close(const nlohmann::json& dialog) {
        answer(dialog, [&] { input.request_close(dialog["xid"]); });
    }
};

void expect_message(const nlohmann::json& d, const std::string& text, const std::string& kind) {
    EXPECT_EQ(d["title"], APP_TITLE);
    EXPECT_EQ(d["text"], text);
    EXPECT_EQ(d["kind"], kind);
    ASSERT_EQ(d["buttons"].size(), 1u);
    EXPECT_EQ(d["buttons"][0]["default"], true);
    // It blocks no window and does not keep the program alive.
    EXPECT_EQ(d["modal"], false);
    EXPECT_EQ(d["transient"], false);
    EXPECT_EQ(d["in_application"], false);
}

}  // namespace

TEST_F(UpdateTest, UserChecksWithoutUpdateShowMessagesThatClickAndEscapeClose) {
    start();
    EXPECT_EQ(latest("PLUGINS"), nlohmann::json::parse(R"(["dialog", "updater"])"));
    menu();
    auto d = wait_texts({UP_TO_DATE});
    ASSERT_TRUE(d);
    expect_message((*d)[0], UP_TO_DATE, "info");
    // A second check while the first message is open: two messages at once.
    menu();
    d = wait_texts({UP_TO_DATE, UP_TO_DATE});
    ASSERT_TRUE(d);
    EXPECT_EQ(feed.feed_requests, 2);

    click((*d)[0], 0);
    d = wait_dialogs([](auto& d) { return d.size() == 1; });
    ASSERT_TRUE(d);
    press_key((*d)[0], "Escape");
    EXPECT_TRUE(wait_texts({}));
}

TEST_F(UpdateTest, AFailedUserCheckIsToldAndLoggedAndEnterCloses) {
    feed.feed_status = 500;
    start();
    menu();
    auto d = wait_texts({CHECK_FAILED});
    ASSERT_TRUE(d);
    expect_message((*d)[0], CHECK_FAILED, "error");
    EXPECT_TRUE(shell->wait_stderr("update check failed: Could not fetch a valid release JSON from the remote\n")) << shell->process->stderr_text();
    press_key((*d)[0], "Return");
    EXPECT_TRUE(wait_texts({}));
}

TEST_F(UpdateTest, TheStartUpCheckTellsNothingOfNoUpdateOrAFailure) {
    for (int status : {204, 500}) {
        SCOPED_TRACE(status);
        feed.feed_status = status;
        feed.feed_requests = 0;
        start({"--startup-delay-ms", "100"});
        for (auto until = std::chrono::steady_clock::now() + WAIT;
             feed.feed_requests == 0 && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(feed.feed_requests, 1);
        ASSERT_TRUE(wait_idle());
        // A message would be on screen well within this.
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(dialogs().empty()) << dialogs().dump();
        if (status == 500) EXPECT_TRUE(shell->wait_stderr("update check failed: "));
        else EXPECT_EQ(shell->process->stderr_text().find("update check failed: "), std::string::npos);
        // The user may still check.
        menu();
        EXPECT_TRUE(wait_texts({status == 500 ? CHECK_FAILED : UP_TO_DATE}));
        EXPECT_EQ(feed.feed_requests, 2);
    }
}

TEST_F(UpdateTest, APromptAnsweredLaterEscapedOrClosedEndsTheFlow) {
    feed.feed_status = 200;
    feed.installer = "MZ";
    start();
    const std::vector<std::function<void(const nlohmann::json&)>> declines = {
        [&](const nlohmann::json& prompt) { click(prompt, 1); },
        [&](const nlohmann::json& prompt) { press_key(prompt, "Escape"); },
        [&](const nlohmann::json& prompt) { request_close(prompt); },
    };
    int checks = 0;
    for (auto& decline : declines) {
        ASSERT_TRUE(wait_idle());
        menu();
        ++checks;
        auto d = wait_texts({PROMPT});
        ASSERT_TRUE(d);
        auto& prompt = (*d)[0];
        EXPECT_EQ(prompt["title"], APP_TITLE);
        EXPECT_EQ(prompt["kind"], "info");
        ASSERT_EQ(prompt["buttons"].size(), 2u);
        EXPECT_EQ(prompt["buttons"][0]["label"], "现在更新");
        EXPECT_EQ(prompt["buttons"][1]["label"], "稍后");
        EXPECT_EQ(prompt["buttons"][0]["default"], true);
        // Checking again while it is open does nothing.
        menu();
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(dialogs().size(), 1u);
        EXPECT_EQ(feed.feed_requests, checks);

        decline(prompt);
        ASSERT_TRUE(wait_texts({}));
    }
    EXPECT_FALSE(std::filesystem::exists(tmp / "argv.txt"));
}

TEST_F(UpdateTest, UpdateNowDownloadsWithProgressInTheTitleAndHandsOver) {
    feed.feed_status = 200;
    feed.installer = updater_test::make_zip({{"setup.exe", INSTALLER_SCRIPT, true}, {"padding.bin", std::string(20000, 'p')}});
    feed.pieces = 12;
    start({"--startup-delay-ms", "100"});
    // The start-up check offers the release too.
    auto d = wait_texts({PROMPT});
    ASSERT_TRUE(d);
    click((*d)[0], 0);

    EXPECT_EQ(shell->exit_code(), 0);
    // Every title the main window showed, in order.
    std::vector<std::string> titles;
    std::istringstream out(shell->process->stdout_text());
    for (std::string line; std::getline(out, line);) {
        if (!line.starts_with("WINDOWS ")) continue;
        auto w = nlohmann::json::parse(line.substr(8));
        if (!w.contains("main")) continue;
        std::string t = w["main"]["title"];
        if (titles.empty() || titles.back() != t) titles.push_back(t);
    }
    // The percentages climb; the window is hidden before the installer starts.
    std::vector<int> percents;
    const std::string stem = APP_TITLE + " - 下载更新 ";
    for (auto& t : titles)
        if (t.starts_with(stem) && t.ends_with("%")) percents.push_back(std::stoi(t.substr(stem.size())));
    EXPECT_GE(percents.size(), 2u) << nlohmann::json(titles).dump();
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));

    ASSERT_TRUE(wait_file(tmp / "argv.txt"));
    // The program's own arguments follow the restart request.
    std::string expected = "/P\n/UPDATE\n/R\n/ARGS\n" + web.url("/chart") + "\n";
    for (auto& a : feed.args()) expected += a + "\n";
    expected += "--startup-delay-ms\n100\n";
    EXPECT_EQ(updater_test::read_file(tmp / "argv.txt"), expected);
}

TEST_F(UpdateTest, AFailedDownloadPutsTheTitleBackAndIsToldEvenAfterTheStartUpCheck) {
    feed.feed_status = 200;
    feed.installer_status = 404;
    start({"--startup-delay-ms", "100"});
    auto d = wait_texts({PROMPT});
    ASSERT_TRUE(d);
    click((*d)[0], 0);
    d = wait_texts({INSTALL_FAILED});
    ASSERT_TRUE(d);
    expect_message((*d)[0], INSTALL_FAILED, "error");
    EXPECT_TRUE(shell->wait_stderr("update install failed: `Download request failed with status: 404 Not Found`\n")) << shell->process->stderr_text();
    auto w = latest("WINDOWS");
    EXPECT_EQ(w["main"]["title"], APP_TITLE);
    EXPECT_EQ(w["main"]["visible"], true);

    // The flow has ended: the user can check again.
    click((*d)[0], 0);
    menu();
    EXPECT_TRUE(wait_texts({PROMPT}));
    EXPECT_EQ(feed.feed_requests, 2);
}

TEST_F(UpdateTest, ThePopupMenuChecksAndInstallsWhenTheMainWindowIsClosed) {
    feed.feed_status = 200;
    feed.installer = updater_test::make_zip({{"setup.exe", INSTALLER_SCRIPT, true}});
    web.page("/popup", "<!doctype html><title>popup</title>popup");
    start();
    shell->process->send_line("eval main window.open('/popup', 'a', 'width=500,height=300,left=300,top=200')");
    ASSERT_TRUE(shell->wait_windows([](auto& w) { return w.contains("auth1") && w["auth1"]["width"] > 0; }));
    shell->process->send_line("close main");
    ASSERT_TRUE(shell->wait_windows([](auto& w) { return w.size() == 1 && w.contains("auth1"); }));

    // "帮助" on the popup's own menu bar, then "检查更新…" in the menu it opens.
    // A click lost as with the dialogs is given again once what it does has
    // not come: after long for "帮助", whose second click would close its menu
    // again; sooner for "检查更新…", whose second click does nothing while the
    // first one's check is under way.
    auto item_in = [](const nlohmann::json& menus, const char* list,
                      const std::string& text) -> std::optional<nlohmann::json> {
        for (auto& w : menus)
            for (auto& item : w[list])
                if (item["text"] == text && item["xid"] != 0) return item;
        return std::nullopt;
    };
    auto find = [&](const char* list, const std::string& text,
                    std::chrono::milliseconds timeout) -> std::optional<nlohmann::json> {
        auto menus = wait_settled(
            "MENUS", [&](const nlohmann::json& m) { return item_in(m, list, text).has_value(); }, timeout);
        return menus ? item_in(*menus, list, text) : std::nullopt;
    };
    auto help = find("items", "帮助", WAIT);
    ASSERT_TRUE(help);
    for (int attempt = 0; attempt < 3 && feed.feed_requests == 0; ++attempt) {
        auto check = item_in(latest("MENUS"), "open", "检查更新…");
        for (int i = 0; i < 3 && !check; ++i) {
            input.click((*help)["xid"], (*help)["x"], (*help)["y"]);
            check = find("open", "检查更新…", 30s);
        }
        if (!check) continue;
        input.click((*check)["xid"], (*check)["x"], (*check)["y"]);
        // A click given again while a check is under way, or its prompt open, does nothing.
        for (auto until = std::chrono::steady_clock::now() + 15s;
             feed.feed_requests == 0 && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(50ms);
    }

    auto d = wait_texts({PROMPT});
    ASSERT_TRUE(d);
    EXPECT_EQ(feed.feed_requests, 1);
    // Without a main window nothing shows the progress; the hand-over goes on.
    click((*d)[0], 0);
    EXPECT_EQ(shell->exit_code(), 0);
    ASSERT_TRUE(wait_file(tmp / "argv.txt"));
    EXPECT_TRUE(updater_test::read_file(tmp / "argv.txt").starts_with("/P\n/UPDATE\n/R\n/ARGS\n"));
}

TEST_F(UpdateTest, ClosingTheOnlyWindowDuringADownloadEndsWithZero) {
    feed.feed_status = 200;
    feed.installer = std::string(100000, 'x');
    feed.pieces = 200;  // some 30 s in all
    start();
    menu();
    auto d = wait_texts({PROMPT});
    ASSERT_TRUE(d);
    click((*d)[0], 0);
    ASSERT_TRUE(shell->wait_windows([](auto& w) {
        return w.contains("main") && std::string(w["main"]["title"]).find("下载更新") != std::string::npos;
    }));
    shell->process->send_line("close main");
    EXPECT_EQ(shell->exit_code(), 0);
    EXPECT_FALSE(std::filesystem::exists(tmp / "argv.txt"));
}

TEST_F(UpdateTest, AFailedInstallerStartShowsTheWindowsAgainBeforeTheMessage) {
    feed.feed_status = 200;
    feed.installer = "MZ not really a program";
    web.page("/popup", "<!doctype html><title>popup</title>popup");
    start();
    shell->process->send_line("eval main window.open('/popup', 'a', 'width=500,height=300,left=300,top=200')");
    ASSERT_TRUE(shell->wait_windows([](auto& w) { return w.contains("auth1") && w["auth1"]["width"] > 0; }));
    menu();
    auto d = wait_texts({PROMPT});
    ASSERT_TRUE(d);
    click((*d)[0], 0);

    d = wait_texts({INSTALL_FAILED});
    ASSERT_TRUE(d);
    EXPECT_TRUE(shell->wait_stderr("update install failed: Exec format error (os error 8)\n")) << shell->process->stderr_text();
    // The hand-over hid every window; the failure brings them back where they were.
    auto w = wait_settled("WINDOWS", [](const nlohmann::json& w) { return w.contains("main") && w.contains("auth1"); });
    ASSERT_TRUE(w);
    EXPECT_EQ((*w)["main"]["visible"], true);
    EXPECT_EQ((*w)["auth1"]["visible"], true);
    EXPECT_EQ((*w)["main"]["title"], APP_TITLE);
    EXPECT_EQ((*w)["auth1"]["x"], 300);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "the work folder is removed";

    click((*d)[0], 0);
    menu();
    EXPECT_TRUE(wait_texts({PROMPT}));
}

TEST_F(UpdateTest, AStalledDownloadFailsAndTheMenuChecksAgain) {
    feed.feed_status = 200;
    feed.installer = std::string(10000, 'x');
    feed.pieces = 4;
    feed.stall = true;
    start({"--download-idle-ms", "1000"});
    menu();
    auto d = wait_texts({PROMPT});
    ASSERT_TRUE(d);
    click((*d)[0], 0);

    d = wait_texts({INSTALL_FAILED});
    ASSERT_TRUE(d);
    EXPECT_TRUE(shell->wait_stderr("update install failed: The download stalled: nothing was received for 1 s\n")) << shell->process->stderr_text();
    auto w = wait_settled("WINDOWS", [](const nlohmann::json& w) { return w.contains("main"); });
    ASSERT_TRUE(w);
    EXPECT_EQ((*w)["main"]["title"], APP_TITLE);

    click((*d)[0], 0);
    menu();
    EXPECT_TRUE(wait_texts({PROMPT}));
    EXPECT_EQ(feed.feed_requests, 2);
}
