/*
 * Unit tests for the platform application layer: plug-in ordering in AppBuilder, data-folder
 * resolution, image and address parsing, named threads and panics, and the program entry's exit
 * codes. They also check the rule that window-system calls are allowed only on the main thread.
 * Backend-dependent tests run against testsupport's fake backend, and its recorded menus, windows
 * and evaluations show which calls reached it. The full run is checked inside a death test,
 * because a successful run ends the process with the backend loop's exit code.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <pthread.h>

#include "platform/app/application.hpp"
#include "platform/app/entry.hpp"
#include "platform/app/thread.hpp"
#include "platform/app/data_directory.hpp"
#include "platform/app/webview_window.hpp"
#include "tests/support/fake_backend.hpp"

using namespace platform;

namespace {
// Writes "init <name>" and "exit <name>" to stderr, so the order of plug-in calls can be matched
// as text.
struct NamedPlugin : Plugin {
    std::string n;
    int tag;
    NamedPlugin(std::string name, int t) : n(std::move(name)), tag(t) {}
    std::string name() const override { return n; }
    Result<void> initialize(const ApplicationHandle&, const nlohmann::json*) override {
        stderr_print("init " + n + "\n");
        return {};
    }
    void on_exit(const ApplicationHandle&) override { stderr_print("exit " + n + "\n"); }
};

// Keeps only the success or the error of a Result<T>, so calls that return values fit the same
// Result<void> table as calls that do not.
template <class T>
Result<void> done(const Result<T>& r) {
    return r ? Result<void>{} : std::unexpected(r.error());
}
}  // namespace

// Adding a plug-in under a name already present removes the earlier one and appends the new one.
// Here "dialog" moves from first to last.
TEST(AppBuilder, PluginUnderAPresentNameReplacesItAndGoesLast) {
    AppBuilder b;
    b.add_plugin(std::make_unique<NamedPlugin>("dialog", 1));
    b.add_plugin(std::make_unique<NamedPlugin>("updater", 2));
    EXPECT_EQ(b.plugin_names(), (std::vector<std::string>{"dialog", "updater"}));
    b.add_plugin(std::make_unique<NamedPlugin>("dialog", 3));
    EXPECT_EQ(b.plugin_names(), (std::vector<std::string>{"updater", "dialog"}));
}

// A relative path without parent steps is joined under base/label; for example "a/b" with base
// "/d" and label "main" gives "/d/main/a/b". A path containing "..", an absolute path, or a
// missing base is returned unchanged.
TEST(DataDirectory, RelativeFoldersLandUnderTheLabel) {
    using std::filesystem::path;
    struct Case {
        path configured;
        std::optional<path> base;
        path expected;
    };
    const Case cases[] = {
        {"sorrelkit-profile", path("/home/u/.local/share"), "/home/u/.local/share/main/sorrelkit-profile"},
        {"a/b", path("/d"), "/d/main/a/b"},
        {"../elsewhere", path("/d"), "../elsewhere"},       // a parent step: used as configured
        {"a/../b", path("/d"), "a/../b"},
        {"/abs/profile", path("/d"), "/abs/profile"},       // absolute: used as configured
        {"sorrelkit-profile", std::nullopt, "sorrelkit-profile"},  // no data folder
    };
    for (auto& c : cases) EXPECT_EQ(resolve_data_directory(c.configured, "main", c.base), c.expected) << c.configured;
}

// XDG_DATA_HOME wins while it is set. Once it is unset, the folder falls back to HOME +
// "/.local/share". These calls change the test process's environment.
TEST(DataDirectory, LocalDataFolderFollowsXdgDataHome) {
    setenv("XDG_DATA_HOME", "/xdg/data", 1);
    EXPECT_EQ(local_data_dir(), std::filesystem::path("/xdg/data"));
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(local_data_dir(), std::filesystem::path("/home/someone/.local/share"));
}

// The byte count must equal 4 × width × height. For 2×3 that is 24 bytes, so 3×3 (36 expected) and
// a 23-byte buffer both fail.
TEST(RgbaImage, ByteCountMustMatchTheSize) {
    std::vector<std::uint8_t> pixels(4 * 2 * 3);
    EXPECT_TRUE((RgbaImage{pixels, 2, 3}.validate()));
    EXPECT_FALSE((RgbaImage{pixels, 3, 3}.validate()));
    EXPECT_FALSE((RgbaImage{std::vector<std::uint8_t>(23), 2, 3}.validate()));
}

// http and https give External, any other scheme gives CustomProtocol, and text without a scheme
// becomes an AppPage that keeps the text as its page.
TEST(WindowAddress, KindFollowsTheScheme) {
    EXPECT_EQ(WindowAddress::from_text("https://h.example/chart").kind, WindowAddress::Kind::External);
    EXPECT_EQ(WindowAddress::from_text("http://127.0.0.1:1/x").kind, WindowAddress::Kind::External);
    EXPECT_EQ(WindowAddress::from_text("about:blank").kind, WindowAddress::Kind::CustomProtocol);
    auto page = WindowAddress::from_text("index.html");
    EXPECT_EQ(page.kind, WindowAddress::Kind::AppPage);
    EXPECT_EQ(page.page, "index.html");
}

// The scheme is lowercased, and the path keeps percent escapes and braces as written. A missing
// port resolves to 443 for https, and text with no scheme does not parse.
TEST(Url, KeepsEscapesAndNormalisesTheScheme) {
    auto u = Url::parse("HTTPS://h.example/a%2Fb/{{target}}?q=1");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme(), "https");
    EXPECT_EQ(u->host(), "h.example");
    EXPECT_EQ(u->effective_port(), 443);
    EXPECT_EQ(u->path(), "/a%2Fb/{{target}}");
    EXPECT_TRUE(Url::parse("about:blank"));
    EXPECT_FALSE(Url::parse("no scheme here"));
}

TEST(Threads, NamedThreadGetsItsStackAndReportsPanics) {
    std::size_t stack = 0;
    std::string name;
    // "a-worker-thread" is 15 characters. That fits Linux's 16-byte thread-name limit including
    // the terminator, so the name reads back whole.
    auto ok = thread_spawn_named("a-worker-thread", 8 * 1024 * 1024, [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
    });
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->join());
    // At least the requested size is checked, since the system may round a thread's stack size up.
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_EQ(name, "a-worker-thread");

    testing::internal::CaptureStderr();
    // A panic inside the thread makes join return false and writes "thread '<name>' panicked:" and
    // then the message.
    auto bad = thread_spawn_named("failing", 1 << 20, [] { panic("boom"); });
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->join());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "thread 'failing' panicked:\nboom\n");
}

// The handle is destroyed inside the block while the thread is still blocked on the shared future.
// Releasing it afterwards shows the detached thread still runs and reports back.
TEST(Threads, DroppedHandleDetachesAndTheThreadStillRunsToItsEnd) {
    std::promise<void> release;
    std::promise<std::string> finished;
    auto go = release.get_future().share();
    {
        auto handle = thread_spawn([go, &finished] {
            go.wait();
            // The state the thread reads must outlive the dropped handle.
            char buf[32] = {};
            pthread_getname_np(pthread_self(), buf, sizeof buf);
            finished.set_value(buf);
        });
        ASSERT_TRUE(handle);
    }
    release.set_value();
    auto result = finished.get_future();
    // A bounded wait keeps a thread that never finished from hanging the test.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(result.get().empty());

}

// A normal return gives 0. A panic that escapes gives 101 and is reported under the thread name
// "main".
TEST(ProgramEntry, PanicLeavingMainGives101) {
    EXPECT_EQ(program_entry([] {}), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(program_entry([] { panic("startup went wrong"); }), 101);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "thread 'main' panicked:\nstartup went wrong\n");
}

// Each call is made first from a side thread, where it must fail with "<operation> must be called
// on the main thread". It is then repeated on the main thread, where it must succeed.
TEST(MainThread, EveryMainThreadCallIsCheckedTheSameWay) {
    testsupport::FakeApp fake;
    ApplicationHandle app = fake.handle();
    auto menu = *menu_new_with_items({*submenu_new_with_items("Help", true, {*menu_item_new_with_id("x", "X", true)})});
    // Window "w" is built first, so the window calls below have a target.
    ASSERT_TRUE(WebViewWindowBuilder(app, "w", WindowAddress::from_text("about:blank")).build());
    WebViewWindow window(app, "w");
    int n = 0;
    struct Call {
        const char* operation;
        std::function<Result<void>()> call;
    };
    const Call calls[] = {
        {"ApplicationHandle::set_menu", [&] { return app.set_menu(menu); }},
        {"ApplicationHandle::on_menu_event", [&] { return app.on_menu_event([](auto&, auto) {}); }},
        {"WebViewWindowBuilder::build",
         [&] { return done(WebViewWindowBuilder(app, "w" + std::to_string(++n), WindowAddress::from_text("about:blank")).build()); }},
        {"WebViewWindow::title", [&] { return done(window.title()); }},
        {"WebViewWindow::is_visible", [&] { return done(window.is_visible()); }},
        {"WebViewWindow::eval", [&] { return window.eval("1"); }},
    };
    for (auto& c : calls) {
        Result<void> elsewhere;
        // join happens before the check, so elsewhere has been written by the time it is read.
        std::thread([&] { elsewhere = c.call(); }).join();
        ASSERT_FALSE(elsewhere) << c.operation;
        EXPECT_EQ(elsewhere.error().message, std::string(c.operation) + " must be called on the main thread");
        EXPECT_TRUE(c.call()) << c.operation;
    }
    // Only the calls made on the main thread reached the backend.
    EXPECT_EQ(fake.backend->menus.size(), 1u);
    // The two windows are "w" and "w2". The rejected "w1" never reached the backend.
    EXPECT_EQ(fake.backend->windows.size(), 2u);
    EXPECT_EQ(fake.backend->evaluated.size(), 1u);
}

namespace {
// Called only inside EXPECT_EXIT, because the run ends the process with the fake loop's code (7).
// The "skipped" window has create=false and the "made" one is created before setup runs, which is
// why setup prints "setup sees made".
void run_on_a_fake_backend() {
    AppBuilder b;
    b.add_plugin(std::make_unique<NamedPlugin>("one", 1));
    b.backend([](AppShared&) -> Result<std::unique_ptr<Backend>> {
        auto fake = std::make_unique<testsupport::FakeBackend>();
        fake->exit_code = 7;
        return std::unique_ptr<Backend>(std::move(fake));
    });
    b.setup([](const ApplicationHandle& app) -> Result<void> {
        stderr_print(app.get_webview_window("made") ? "setup sees made\n" : "setup alone\n");
        return {};
    });
    ApplicationContext context;
    WindowConfiguration made, skipped;
    made.label = "made";
    skipped.label = "skipped";
    skipped.create = false;
    context.config.app_section.window_list = {made, skipped};
    (void)b.run(std::move(context), {});
}

}  // namespace

// Without a backend factory, run fails with a fixed message before any setup hook runs.
TEST(AppBuilder, RunsOnlyOnTheBackendItIsGiven) {
    AppBuilder without;
    bool ran = false;
    without.setup([&](const ApplicationHandle&) -> Result<void> { ran = true; return {}; });
    auto r = without.run(ApplicationContext{}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "no window-system backend was given to the application builder");
    EXPECT_FALSE(ran);

    // Plug-ins first, then the windows marked for creation and the setup hook
    // on the ready loop, then the plug-ins' exit, and the loop's code.
    EXPECT_EXIT(run_on_a_fake_backend(), ::testing::ExitedWithCode(7), "^init one\nsetup sees made\nexit one\n$");
}
