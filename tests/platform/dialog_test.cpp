// The message-dialog service over a recording presenter: what is shown, which
// answer each way of closing gives, and on which thread it arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/dialog/dialog.hpp"
#include "platform/dialog/plugin.hpp"
#include "tests/support/loop_backend.hpp"

using namespace platform;
using namespace platform::dialog;
using namespace std::chrono_literals;

namespace {

class RecordingPresenter : public DialogPresenter {
public:
    struct Shown {
        DialogRequest request;
        DialogDone done;
        bool on_loop = false;
    };
    explicit RecordingPresenter(testsupport::LoopBackend*& backend) : backend_(backend) {}

    void present(DialogRequest request, DialogDone done) override {
        std::lock_guard lock(mutex);
        shown.push_back({std::move(request), std::move(done), backend_->on_main_thread()});
    }

    std::mutex mutex;
    std::vector<Shown> shown;

private:
    testsupport::LoopBackend*& backend_;
};

struct Fixture {
    testsupport::LoopApp app;
    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>(app.backend);

    Fixture() {
        app.shared->context.package_info.name = "Sorrelkit";
        auto plugin = message_dialog_plugin_new(presenter);
        EXPECT_EQ(plugin->name(), "dialog");
        EXPECT_TRUE(plugin->initialize(app.handle(), nullptr));
    }
    ~Fixture() {
        // An open dialog's handler holds the application, which holds the presenter.
        app.backend->drain();
        std::lock_guard lock(presenter->mutex);
        presenter->shown.clear();
    }

    // Shows a dialog, closes it with index on the loop and returns the answer
    // and whether it arrived on a thread other than the loop and the caller.
    std::pair<bool, bool> round_trip(MessageDialogBuilder builder, std::optional<std::size_t> index) {
        std::mutex m;
        std::condition_variable cv;
        std::optional<bool> answer;
        bool elsewhere = false;
        const auto caller = std::this_thread::get_id();
        builder.show([&](bool a) {
            std::lock_guard lock(m);
            answer = a;
            elsewhere = !app.backend->on_main_thread() && std::this_thread::get_id() != caller;
            cv.notify_all();
        });
        app.backend->drain();
        app.backend->post([&] { presenter->shown.back().done(index); });
        std::unique_lock lock(m);
        cv.wait_for(lock, 60s, [&] { return answer.has_value(); });
        return {answer.value_or(false), elsewhere};
    }
};

}  // namespace

TEST(MessageDialog, ButtonsAndTheAnswerOfEachWayToClose) {
    using Role = DialogButton::Role;
    struct Case {
        MessageButtons buttons;
        std::vector<std::pair<Role, std::string>> shown;
        std::optional<std::size_t> closed_with;
        bool answer;
    } cases[] = {
        {MessageButtons::ok(), {{Role::Ok, ""}}, 0, true},
        {MessageButtons::ok(), {{Role::Ok, ""}}, std::nullopt, false},
        {MessageButtons::ok_cancel(), {{Role::Ok, ""}, {Role::Cancel, ""}}, 1, false},
        {MessageButtons::yes_no(), {{Role::Yes, ""}, {Role::No, ""}}, 0, true},
        {MessageButtons::yes_no(), {{Role::Yes, ""}, {Role::No, ""}}, 1, false},
        {MessageButtons::ok_cancel_custom("现在更新", "稍后"), {{Role::Ok, "现在更新"}, {Role::Cancel, "稍后"}}, 0, true},
        {MessageButtons::ok_cancel_custom("现在更新", "稍后"), {{Role::Ok, "现在更新"}, {Role::Cancel, "稍后"}}, 1, false},
        {MessageButtons::ok_cancel_custom("现在更新", "稍后"), {{Role::Ok, "现在更新"}, {Role::Cancel, "稍后"}}, std::nullopt, false},
        // The answer goes by label: a Cancel-role button labelled like OK answers true.
        {MessageButtons::ok_cancel_custom("Go", "Go"), {{Role::Ok, "Go"}, {Role::Cancel, "Go"}}, 1, true},
    };
    Fixture f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.size() > 0 ? c.shown[0].second : "");
        auto builder = message_dialog_builder_new(f.app.handle(), "text");
        builder.buttons(c.buttons);
        std::vector<std::pair<Role, std::string>> shown;
        for (auto& b : builder.request().buttons) shown.emplace_back(b.role, b.label);
        EXPECT_EQ(shown, c.shown);
        auto [answer, elsewhere] = f.round_trip(builder, c.closed_with);
        EXPECT_EQ(answer, c.answer);
        EXPECT_TRUE(elsewhere);
    }
}

TEST(MessageDialog, ShownFromAnyThreadOnTheLoopWithItsTitleTextAndKind) {
    Fixture f;
    std::thread([&] {
        message_dialog_builder_new(f.app.handle(), "默认标题").show();
        message_dialog_builder_new(f.app.handle(), "正文").title("Sorrelkit 行情客户端").kind(MessageKind::Error).show();
    }).join();
    f.app.backend->drain();
    ASSERT_EQ(f.presenter->shown.size(), 2u);
    const auto& first = f.presenter->shown[0];
    EXPECT_EQ(first.request.title, "Sorrelkit");  // the package name by default
    EXPECT_EQ(first.request.kind, MessageKind::Info);
    const auto& second = f.presenter->shown[1];
    EXPECT_EQ(second.request.title, "Sorrelkit 行情客户端");
    EXPECT_EQ(second.request.message, "正文");
    EXPECT_EQ(second.request.kind, MessageKind::Error);
    EXPECT_TRUE(first.on_loop && second.on_loop);
    // Closing a dialog shown without a handler is fine.
    f.app.backend->post([&] { f.presenter->shown[0].done(0); });
    f.app.backend->drain();
}

TEST(MessageDialog, AfterTheLoopHasEndedTheDialogAndItsHandlerAreDropped) {
    Fixture f;
    f.app.backend->end();
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    message_dialog_builder_new(f.app.handle(), "late").show([held = std::move(held)](bool) { ++*held; });
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(f.presenter->shown.empty());
}

TEST(MessageDialog, WithoutTheServiceShowingPanics) {
    testsupport::LoopApp app;
    EXPECT_THROW(message_dialog_builder_new(app.handle(), "x").show(), Panic);
}
