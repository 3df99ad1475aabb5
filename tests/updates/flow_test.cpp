// The update flow end to end without a window system: the real triggers,
// tasks, updater and dialog service, a recording presenter and a real local
// feed server.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "config/context.hpp"
#include "platform/dialog/plugin.hpp"
#include "platform/updater/plugin.hpp"
#include "src/main/shell.hpp"
#include "src/updates/check.hpp"
#include "src/updates/flow.hpp"
#include "src/updates/install.hpp"
#include "src/updates/messages.hpp"
#include "src/updates/prompt.hpp"
#include "tests/support/loop_backend.hpp"
#include "tests/updater/support.hpp"

using namespace sorrelkit;
using namespace std::chrono_literals;
using platform::dialog::DialogButton;
using platform::dialog::MessageKind;

namespace {

// The prompt expected when Feed answers 200: its version and notes, laid out as update_prompt_text
// does.
const std::string PROMPT = "发现新版本 1.2.0。\n现在下载并安装吗？\n\n更新内容：\n修复若干问题";

// The deadline only bounds a failure; a busy machine may take long.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 60s) {
    // Polls every 5 ms and returns as soon as pred holds, so passing steps take no longer than
    // needed.
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Records each dialog with its completion callback instead of showing it, so a test answers
// whenever a scenario says; the mutex guards the list between the test thread and the code that
// presents.
class Presenter : public platform::dialog::DialogPresenter {
public:
    void present(platform::dialog::DialogRequest request, platform::dialog::DialogDone done) override {
        std::lock_guard lock(mutex_);
        shown_.push_back({std::move(request), std::move(done)});
    }
    // Copies only the requests, so callers inspect them outside the lock.
    std::vector<platform::dialog::DialogRequest> shown() {
        std::lock_guard lock(mutex_);
        std::vector<platform::dialog::DialogRequest> out;
        for (auto& s : shown_) out.push_back(s.first);
        return out;
    }
    // Closes the latest dialog with a button, or without one.
    void answer_latest(testsupport::LoopBackend& loop, std::optional<std::size_t> index) {
        // Posted to the loop, so the callback runs where a real dialog's answer would.
        loop.post([this, index] {
            platform::dialog::DialogDone done;
            {
                std::lock_guard lock(mutex_);
                // Moved out under the lock and called after it is released, so a callback that
                // presents the next dialog can take the lock again.
                done = std::move(shown_.back().second);
            }
            done(index);
        });
    }
    // An open dialog's handler holds the application, which holds the presenter.
    void forget() {
        std::lock_guard lock(mutex_);
        // Dropping the stored callbacks breaks that cycle, so the application can be destroyed.
        shown_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<platform::dialog::DialogRequest, platform::dialog::DialogDone>> shown_;
};

// The feed and the installer, as the scenario sets them.
struct Feed {
    int feed_status = 204;  // 200 offers 1.2.0
    // 404 by default, so a download fails unless a scenario sets 200.
    int installer_status = 404;
    // Incremented on the server's threads and read by the test thread.
    std::atomic<int> feed_requests{0};
    std::atomic<int> installer_requests{0};
    // Answers wait while set, so that a check or a download stays under way
    // for as long as a scenario needs it.
    std::atomic<bool> hold_feed{false};
    std::atomic<bool> hold_installer{false};

    // Signs the feed entry; Service gives its public key to the updater.
    updater_test::SodiumKey key;
    std::unique_ptr<updater_test::LocalServer> server = updater_test::LocalServer::plain();
    // 2 + 998 = 1000 bytes, so each byte received is a tenth of a percent.
    const std::string installer = "MZ" + std::string(998, 'x');

    Feed() {
        server->http().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            ++feed_requests;
            while (hold_feed) std::this_thread::sleep_for(1ms);
            res.status = feed_status;
            // Any other status has no body: 204 ends as up to date, 500 as a failed check.
            if (feed_status != 200) return;
            // One platform entry, whose installer URL points back at this same server.
            nlohmann::json feed = {
                {"version", "1.2.0"},
                {"notes", "修复若干问题"},
                {"platforms",
                 {{"windows-x86_64",
                   {{"url", server->url("http", "/installer")},
                    // Signed over other bytes: a complete download that fails verification.
                    {"signature", key.signature_base64("other bytes")}}}}}};
            res.set_content(feed.dump(), "application/json");
        });
        server->http().Get("/installer", [this](const httplib::Request&, httplib::Response& res) {
            ++installer_requests;
            while (hold_installer) std::this_thread::sleep_for(1ms);
            res.status = installer_status;
            // Only 200 delivers the 1000 bytes; other statuses send none.
            if (installer_status == 200) res.set_content(installer, "application/octet-stream");
        });
    }
    // A scenario that failed early must not leave the server's handlers waiting.
    ~Feed() {
        // Runs before the members are destroyed, so the server's shutdown finds no handler
        // spinning.
        hold_feed = false;
        hold_installer = false;
    }
};

// An application on a test loop with the real dialog and updater plugins, set up against a Feed.
struct Service {
    testsupport::LoopApp app;
    std::shared_ptr<Presenter> presenter = std::make_shared<Presenter>();

    Service(Feed& feed, bool main_window) {
        // The flags are process-wide and outlive the previous scenario, so each Service starts
        // with them cleared.
        UPDATE_CHECK_STARTED = false;
        UPDATE_CHECK_RUNNING = false;
        app.shared->context.package_info.name = "Sorrelkit";
        // 0.1.2 is older than the 1.2.0 the feed offers.
        app.shared->context.package_info.version = *platform::version_parse("0.1.2");
        app.shared->args = {"/opt/sorrelkit/sorrelkit"};
        // Download progress goes to this window's title; without it no title changes.
        if (main_window) app.backend->add_window("main", std::string(APP_TITLE));
        EXPECT_TRUE(platform::dialog::message_dialog_plugin_new(presenter)->initialize(app.handle(), nullptr));
        // The endpoint and the installer URL are plain http, alongside the insecure-transport
        // setting; pubkey is the base64 of the whole two-line key file.
        const nlohmann::json settings = {{"endpoints", {feed.server->url("http", "/latest.json")}},
                                         {"pubkey", feed.key.pubkey_base64()},
                                         {"dangerousInsecureTransportProtocol", true}};
        EXPECT_TRUE(platform::updater::updater_plugin_new()->initialize(app.handle(), &settings));
    }

    ~Service() {
        // Nothing of a flow may outlive the application it holds.
        EXPECT_TRUE(eventually([] { return !UPDATE_CHECK_RUNNING; }));
        // Runs whatever the flow still posted before the callbacks are dropped.
        app.backend->drain();
        presenter->forget();
    }

    // The messages of every dialog shown so far, in order.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (auto& d : presenter->shown()) out.push_back(d.message);
        return out;
    }
};

// Answer: the held feed and installer answer.
enum class Event { Click, OtherMenu, Wake, Accept, Decline, Close, Answer };

// The expected state after one event; every count is a total since the scenario began, not an
// increment.
struct Step {
    Event event;
    bool wait = true;  // wait for the expectations before the next step
    int feed_requests = 0;
    std::vector<std::string> dialogs = {};
    // The expected value of UPDATE_CHECK_RUNNING.
    bool running = false;
    // Left at 0 by steps before a download.
    int installer_requests = 0;
};

void apply(Service& s, Feed& feed, Event e) {
    switch (e) {
        case Event::Answer:
            // Clears both holds, so the waiting handlers answer.
            feed.hold_feed = false;
            feed.hold_installer = false;
            break;
        case Event::Click: handle_menu_event(s.app.handle(), platform::MenuEvent{"check-updates"}); break;
        // An id that only starts like the update item; it must trigger nothing.
        case Event::OtherMenu: handle_menu_event(s.app.handle(), platform::MenuEvent{"check-updates-"}); break;
        // Runs the start-up check at once, with no delay.
        case Event::Wake: delayed_update_check(DelayedCheckState{s.app.handle(), 0ms}); break;
        // The prompt's first button here, its second below, then closing without a button.
        case Event::Accept: s.presenter->answer_latest(*s.app.backend, 0); break;
        case Event::Decline: s.presenter->answer_latest(*s.app.backend, 1); break;
        case Event::Close: s.presenter->answer_latest(*s.app.backend, std::nullopt); break;
    }
}

}  // namespace

// Each scenario runs on a fresh Feed and Service, and after each step the test polls until the
// request counts, the dialog list and the running flag all match. In the first scenario, a click
// checks once and shows the up-to-date text, and the later wake adds no request, so the count
// stays at one.
TEST(UpdateFlow, TriggersGuardAndOutcomes) {
    const std::string UP_TO_DATE(UPDATE_UP_TO_DATE_TEXT), CHECK_FAILED(UPDATE_CHECK_FAILED_TEXT),
        INSTALL_FAILED(UPDATE_INSTALL_FAILED_TEXT);
    using E = Event;
    struct Scenario {
        const char* name;
        std::function<void(Feed&)> setup;
        std::vector<Step> steps;
    } scenarios[] = {
        {"a click before the start-up thread wakes replaces its check", [](Feed&) {},
         {{E::Click, true, 1, {UP_TO_DATE}, false}, {E::Wake, true, 1, {UP_TO_DATE}, false}}},
        {"the start-up check tells nothing; a later click checks again", [](Feed&) {},
         {{E::Wake, true, 1, {}, false}, {E::Click, true, 2, {UP_TO_DATE}, false}, {E::Wake, true, 2, {UP_TO_DATE}, false}}},
        {"another menu item writes neither flag: the start-up check still runs", [](Feed&) {},
         {{E::OtherMenu, true, 0, {}, false}, {E::Wake, true, 1, {}, false}}},
        {"a failed check is told only to the user", [](Feed& f) { f.feed_status = 500; },
         {{E::Wake, true, 1, {}, false}, {E::Click, true, 2, {CHECK_FAILED}, false}}},
        {"a second click during a check does nothing", [](Feed& f) { f.hold_feed = true; },
         {{E::Click, true, 1, {}, true}, {E::Click, true, 1, {}, true}, {E::Answer, true, 1, {UP_TO_DATE}, false}}},
        {"the start-up thread waking during a user check leaves it alone", [](Feed& f) { f.hold_feed = true; },
         {{E::Click, true, 1, {}, true},
          {E::Wake, true, 1, {}, true},
          {E::Click, true, 1, {}, true},
          {E::Answer, true, 1, {UP_TO_DATE}, false}}},
        {"while the prompt is open nothing starts; declining or closing ends the flow",
         [](Feed& f) { f.feed_status = 200; },
         {{E::Click, true, 1, {PROMPT}, true},
          {E::Click, true, 1, {PROMPT}, true},
          {E::Wake, true, 1, {PROMPT}, true},
          {E::Decline, true, 1, {PROMPT}, false},
          {E::Click, true, 2, {PROMPT, PROMPT}, true},
          {E::Close, true, 2, {PROMPT, PROMPT}, false}}},
        {"a failed download is told even after a start-up check; clicks during it do nothing",
         [](Feed& f) {
             // 200 makes the check end in the prompt.
             f.feed_status = 200;
             // Held so the download stays under way while the clicks arrive; on Answer the 404
             // makes it fail.
             f.hold_installer = true;
         },
         {{E::Wake, true, 1, {PROMPT}, true},
          {E::Accept, true, 1, {PROMPT}, true, 1},
          {E::Click, true, 1, {PROMPT}, true, 1},
          {E::Click, true, 1, {PROMPT}, true, 1},
          {E::Answer, true, 1, {PROMPT, INSTALL_FAILED}, false, 1},
          {E::Click, true, 2, {PROMPT, INSTALL_FAILED, PROMPT}, true, 1},
          {E::Decline, true, 2, {PROMPT, INSTALL_FAILED, PROMPT}, false, 1}}},
    };
    for (auto& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        // Declared before the Service, so the Service, destroyed first, ends its flow while the
        // server still answers.
        Feed feed;
        // Runs before the Service exists, so no request sees the defaults.
        sc.setup(feed);
        Service s(feed, true);
        for (std::size_t i = 0; i < sc.steps.size(); ++i) {
            const Step& step = sc.steps[i];
            apply(s, feed, step.event);
            if (!step.wait) continue;
            // The dialog list is compared whole, so an extra dialog fails a step as surely as a
            // missing one.
            auto holds = [&] {
                return feed.feed_requests == step.feed_requests && s.texts() == step.dialogs &&
                       UPDATE_CHECK_RUNNING == step.running && feed.installer_requests == step.installer_requests;
            };
            // On a timeout the message shows the actual counts.
            EXPECT_TRUE(eventually(holds)) << "step " << i << ": " << feed.feed_requests << " requests, "
                                           << s.texts().size() << " dialogs, running " << UPDATE_CHECK_RUNNING
                                           << ", " << feed.installer_requests << " downloads";
        }
        // Nothing more happens afterwards.
        std::this_thread::sleep_for(200ms);
        // The 200 ms pause lets any late request or dialog show up here.
        EXPECT_EQ(feed.feed_requests, sc.steps.back().feed_requests);
        EXPECT_EQ(s.texts(), sc.steps.back().dialogs);
        // Each scenario has a Click or a Wake, so the flag ends set.
        EXPECT_TRUE(UPDATE_CHECK_STARTED);

        for (auto& d : s.presenter->shown()) {
            EXPECT_EQ(d.title, APP_TITLE);
            // Only the two failure texts are errors; up to date and the prompt are information.
            const bool error = d.message == CHECK_FAILED || d.message == INSTALL_FAILED;
            EXPECT_EQ(d.kind, error ? MessageKind::Error : MessageKind::Info);
            std::vector<std::string> labels;
            for (auto& b : d.buttons) labels.push_back(b.label);
            const std::vector<std::string> expected =
                d.message == PROMPT ? std::vector<std::string>{"现在更新", "稍后"} : std::vector<std::string>{""};
            EXPECT_EQ(labels, expected);
        }
        // A failed download puts the title back, whether or not it had changed.
        if (std::string(sc.name).starts_with("a failed download")) {
            // The 404 delivers no bytes, so no progress title appears and the only entry is the
            // restore.
            EXPECT_EQ(s.app.backend->titles("main"), std::vector<std::string>{std::string(APP_TITLE)});
        }
    }
}

TEST(UpdateFlow, DownloadProgressInTheMainWindowTitleThenBack) {
    // Runs once with a main window and once without.
    for (bool main_window : {true, false}) {
        SCOPED_TRACE(main_window ? "with a main window" : "without a main window");
        Feed feed;
        feed.feed_status = 200;
        feed.installer_status = 200;  // complete, but its signature does not verify
        Service s(feed, main_window);
        apply(s, feed, Event::Click);
        ASSERT_TRUE(eventually([&] { return s.texts().size() == 1; }));
        // Captures stderr across the download so the logged reason can be compared.
        testing::internal::CaptureStderr();
        apply(s, feed, Event::Accept);
        ASSERT_TRUE(eventually([&] { return s.texts().size() == 2; }));
        EXPECT_EQ(s.texts()[1], UPDATE_INSTALL_FAILED_TEXT);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "update install failed: The signature verification failed\n");
        EXPECT_FALSE(UPDATE_CHECK_RUNNING);
        // Runs the posted title updates before they are read.
        s.app.backend->drain();

        auto titles = s.app.backend->titles("main");
        if (!main_window) {
            // Without a main window no title was ever set.
            EXPECT_TRUE(titles.empty());
            continue;
        }
        // At least the 100% title and the restore.
        ASSERT_GE(titles.size(), 2u);
        EXPECT_EQ(titles.back(), APP_TITLE);
        // All 1000 bytes arrived, so the last progress title reads 100%.
        EXPECT_EQ(titles[titles.size() - 2], download_title(100));
        // Neighbouring progress titles all differ: a title is set only when the percentage
        // changes.
        for (std::size_t i = 1; i + 1 < titles.size(); ++i) EXPECT_NE(titles[i], titles[i - 1]);
        EXPECT_EQ(s.app.backend->hidden_count(), 0);
    }
}

// Each round eight threads start together, one waking the start-up check and seven clicking; the
// held feed keeps the first check running while the rest try, so each round must add exactly one
// request.
TEST(UpdateFlow, AStartUpWakeRacingAClickStartsExactlyOneCheck) {
    Feed feed;
    Service s(feed, true);
    constexpr int ROUNDS = 100, THREADS = 8;
    for (int round = 0; round < ROUNDS; ++round) {
        // Cleared each round so the wake can compete again; otherwise the first round's check
        // would leave it set for all later rounds.
        UPDATE_CHECK_STARTED = false;
        // The check stays under way until every starter has had its go.
        feed.hold_feed = true;
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] {
                // A spin barrier: no thread applies its event until all eight are ready.
                ++ready;
                while (ready < THREADS) std::this_thread::yield();
                apply(s, feed, t == 0 ? Event::Wake : Event::Click);
            });
        for (auto& t : threads) t.join();
        feed.hold_feed = false;
        // round + 1 because the count is a running total.
        ASSERT_TRUE(eventually([&] { return feed.feed_requests == round + 1 && !UPDATE_CHECK_RUNNING; }))
            << "round " << round << ": " << feed.feed_requests << " requests";
    }
    // A late second check would show up in the count after this pause.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(feed.feed_requests, ROUNDS);
}

TEST(UpdateFlow, TheFlowEndsWhenItsLastHolderGoesWhateverRaised) {
    // Cleared in case an earlier test left it set.
    UPDATE_CHECK_RUNNING = false;
    {
        auto flow = UpdateFlow::begin();
        ASSERT_TRUE(flow);
        // A second flow cannot begin while the first is held.
        EXPECT_FALSE(UpdateFlow::begin());
        EXPECT_TRUE(UPDATE_CHECK_RUNNING);
        try {
            // The moved-to flow is the holder now; its destruction while the exception unwinds
            // clears the flag.
            UpdateFlow carried = std::move(*flow);
            throw std::runtime_error("raised while the flow was carried");
        } catch (const std::runtime_error&) {
        }
        EXPECT_FALSE(UPDATE_CHECK_RUNNING);
    }
    // An ended flow never clears the flag of the next one.
    auto first = UpdateFlow::begin();
    // end clears the flag early, which lets second begin.
    first->end();
    auto second = UpdateFlow::begin();
    ASSERT_TRUE(second);
    // Destroying the already ended first must leave second's flag in place.
    first.reset();
    EXPECT_TRUE(UPDATE_CHECK_RUNNING);
    second.reset();
    EXPECT_FALSE(UPDATE_CHECK_RUNNING);
}

TEST(UpdateFlow, APromptDroppedWithTheEndedLoopEndsTheFlow) {
    Feed feed;
    feed.feed_status = 200;
    Service s(feed, true);
    // The loop is ended before the click, so the prompt posted to it is dropped and never shown.
    s.app.backend->end();
    apply(s, feed, Event::Click);
    // The check still runs once, and the dropped prompt still ends the flow.
    EXPECT_TRUE(eventually([&] { return feed.feed_requests == 1 && !UPDATE_CHECK_RUNNING; }));
    EXPECT_TRUE(s.texts().empty());
}
