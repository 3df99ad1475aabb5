// The plug-in reads its settings at build time; the builder made from the
// application carries them with the package, the arguments and the clean-up.
#include <gtest/gtest.h>

#include "platform/app/app_shared.hpp"
#include "platform/app/backend.hpp"
#include "platform/updater/plugin.hpp"

using namespace platform;
using namespace platform::updater;

namespace {

// Counts the clean-up before exit; nothing else is used here.
class CountingBackend : public Backend {
public:
    // Raised by hide_all_windows; the test reads it after calling on_before_exit.
    int hidden = 0;
    // The other overrides return fixed values: run gives zero, post refuses, and window building
    // or lookup fails.
    int run(std::function<void()>) override { return 0; }
    bool post(std::function<void()>) override { return false; }
    bool on_main_thread() const override { return false; }
    void exit(int) override {}
    void guarded(const std::function<void()>& fn) override { fn(); }
    Result<void> set_menu(const Menu&) override { return {}; }
    Result<void> build_window(WindowBuildRequest) override { return fail("no windows here"); }
    bool has_window(const std::string&) override { return false; }
    std::vector<std::string> window_labels() override { return {}; }
    Result<void> window_request(const std::string&, WindowChangeRequest) override { return {}; }
    Result<WindowInfo> window_info(const std::string&) override { return fail("no windows here"); }
    Result<void> window_eval(const std::string&, const std::string&) override { return {}; }
    void hide_all_windows() override { ++hidden; }
};

}  // namespace

TEST(UpdaterPlugin, ReadsSettingsAndBuildsFromTheApplication) {
    auto shared = std::make_shared<AppShared>();
    shared->context.package_info.name = "Sorrelkit";
    shared->context.package_info.version = *version_parse("0.1.2");
    shared->args = {"/opt/sorrelkit/sorrelkit", "--flag"};
    auto backend = std::make_unique<CountingBackend>();
    // The raw pointer is taken before ownership moves into AppShared, so the counter stays
    // readable afterwards.
    auto* counting = backend.get();
    shared->backend = std::move(backend);
    ApplicationHandle app = shared->handle();

    auto plugin = updater_plugin_new();
    EXPECT_EQ(plugin->name(), "updater");
    // An http endpoint is refused with the message below, and a null settings pointer is refused
    // as well.
    const nlohmann::json refused = {{"endpoints", {"http://u.example/{{target}}/latest.json"}}, {"pubkey", "K"}};
    auto r = plugin->initialize(app, &refused);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "The configured updater endpoint must use a secure protocol like `https`.");
    EXPECT_FALSE(plugin->initialize(app, nullptr));

    const nlohmann::json settings = {{"endpoints", {"https://u.example/{{target}}/latest.json"}},
                                     {"pubkey", "K"},
                                     {"windows", {{"installMode", "passive"}}}};
    ASSERT_TRUE(plugin->initialize(app, &settings));

    // The builder is made from the application after initialize; updater_builder_timeout sets 30
    // seconds, read back as 30000 milliseconds.
    auto builder = updater_builder_timeout(updater_builder_from_app(app), std::chrono::seconds(30));
    // Name, version and arguments come from the application, and pubkey and endpoints from the
    // settings given to initialize. Target and headers stay unset, and restart after install
    // defaults to true.
    EXPECT_EQ(builder.app_name, "Sorrelkit");
    EXPECT_EQ(builder.current_version.to_string(), "0.1.2");
    EXPECT_EQ(builder.args, shared->args);
    EXPECT_EQ(builder.settings.pubkey, "K");
    ASSERT_EQ(builder.settings.endpoints.size(), 1u);
    EXPECT_EQ(builder.timeout, std::chrono::milliseconds(30000));
    EXPECT_FALSE(builder.target.has_value());
    EXPECT_TRUE(builder.headers.empty());
    EXPECT_TRUE(builder.restart_after_install);
    ASSERT_TRUE(builder.on_before_exit);
    // Calling the hook once hides the windows exactly once, through the backend.
    builder.on_before_exit();
    EXPECT_EQ(counting->hidden, 1);
    EXPECT_TRUE(updater_build(std::move(builder)));
}
