/*
 * Tests the generated application context as loaded from the embedded assets. It checks that one
 * version text is used everywhere, the identity and package data, the single main-window entry and
 * how it differs from defaults, the security, bundle and plug-in sections, and that the asset
 * table is empty. Each test loads a fresh context through the helper, so no test sees another's
 * changes.
 */
#include <gtest/gtest.h>

#include "config/context.hpp"
#include "platform/updater/build_info.hpp"
#include "src/main/page.hpp"

using namespace sorrelkit;

namespace {
platform::ApplicationContext context() { return load_context(EmbeddedAssets{}); }
}  // namespace

TEST(Context, OneVersionTextForConfigurationUserAgentAndUpdater) {
    // The three version constants must all match; a version bump has to change every one of them.
    for (std::string_view shown : {VERSION_TEXT, SHELL_USER_AGENT_VERSION, platform::updater::UPDATER_COMPONENT_VERSION})
        EXPECT_EQ(shown, "0.1.2");
}

TEST(Context, IdentityAndPackageInformation) {
    auto ctx = context();
    auto& c = ctx.config;
    EXPECT_EQ(c.product_name, "Sorrelkit");
    EXPECT_EQ(c.main_binary_name, "sorrelkit");
    EXPECT_EQ(c.version_text, "0.1.2");
    EXPECT_EQ(c.app_identifier.size(), 24u);
    EXPECT_TRUE(c.app_identifier.ends_with(".sorrelkit"));
    EXPECT_FALSE(c.schema);

    auto& p = ctx.package_info;
    EXPECT_EQ(p.version, (platform::Version{0, 1, 2, "", ""}));
    EXPECT_EQ(p.version.to_string(), "0.1.2");
    // The package name must track the configured product name.
    EXPECT_EQ(p.name, *c.product_name);
    EXPECT_EQ(p.authors, "Fennock");
    EXPECT_EQ(p.description, "Sorrelkit 行情客户端");
    // size() counts UTF-8 bytes, so each multi-byte character adds more than one.
    EXPECT_EQ(p.description.size(), 25u);
    EXPECT_EQ(p.build_package_name, "sorrelkit");

    EXPECT_FALSE(ctx.app_icon);
    EXPECT_FALSE(ctx.plugin_scripts);
    ASSERT_TRUE(ctx.default_window_icon);
    EXPECT_EQ(ctx.default_window_icon->width, 32u);
    EXPECT_EQ(ctx.default_window_icon->height, 32u);
    EXPECT_TRUE(ctx.default_window_icon->borrowed());
    // 32 × 32 pixels × 4 bytes of RGBA gives 4096.
    EXPECT_EQ(ctx.default_window_icon->bytes().size(), 4096u);
    EXPECT_TRUE(ctx.default_window_icon->validate());
}

// The seven settings are create, url, width, height, title, devtools and data_directory; the label
// matches the default.
TEST(Context, MainWindowEntryDiffersFromDefaultsInSevenSettings) {
    auto ctx = context();
    auto& list = ctx.config.app_section.window_list;
    ASSERT_EQ(list.size(), 1u);
    auto& main = list[0];
    platform::WindowConfiguration defaults;
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.label, defaults.label);
    // create is off; setup_app builds this window itself from this entry.
    EXPECT_FALSE(main.create);
    ASSERT_EQ(main.url.kind, platform::WindowAddress::Kind::External);
    EXPECT_EQ(main.url.url->path(), "/chart");
    EXPECT_EQ(main.url.url->str(), WEB_CLIENT_URL);
    EXPECT_EQ(main.width, 1280);
    EXPECT_EQ(main.height, 800);
    EXPECT_EQ(main.title, "Sorrelkit 行情客户端");
    EXPECT_EQ(main.devtools, false);
    EXPECT_EQ(main.data_directory, std::filesystem::path("sorrelkit-profile"));
    EXPECT_TRUE(main.data_directory->is_relative());

    // Everything else keeps the reader's default.
    EXPECT_FALSE(main.user_agent);
    EXPECT_EQ(main.resizable, defaults.resizable);
    EXPECT_EQ(main.decorations, defaults.decorations);
    EXPECT_EQ(main.visible, defaults.visible);
    EXPECT_EQ(main.incognito, defaults.incognito);
    EXPECT_FALSE(main.x);
    EXPECT_FALSE(main.proxy_url);
    // Compared with true directly rather than with the defaults.
    EXPECT_EQ(main.drag_drop_enabled, true);

    auto& fe = ctx.config.build_section.frontend_address;
    ASSERT_TRUE(fe && fe->url);
    // The frontend address must be the main window's URL, and there is no dev address.
    EXPECT_EQ(*fe->url, *main.url.url);
    EXPECT_FALSE(ctx.config.build_section.dev_address);
}

TEST(Context, SecurityBundleAndPluginSections) {
    auto ctx = context();
    auto& c = ctx.config;
    auto& s = c.app_section.security;
    EXPECT_FALSE(s.content_security_policy);
    EXPECT_FALSE(s.dev_content_security_policy);
    EXPECT_TRUE(s.capabilities.empty());
    EXPECT_FALSE(s.asset_protocol_enabled);
    EXPECT_FALSE(s.freeze_object_prototype);
    EXPECT_FALSE(c.app_section.tray_icon);

    EXPECT_EQ(c.bundle_section.icon_paths,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
    for (auto& p : c.bundle_section.icon_paths)
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(SOURCE_DIR) / p)) << p;
    EXPECT_EQ(c.bundle_section.webview_install_mode.kind, platform::WebviewInstallMode::Kind::EmbedBootstrapper);
    EXPECT_TRUE(c.bundle_section.webview_install_mode.silent);
    EXPECT_EQ(c.bundle_section.macos.minimum_system_version, "10.13");
    EXPECT_EQ(c.bundle_section.macos.dmg_window_size, (std::pair<unsigned, unsigned>(660, 400)));
    EXPECT_EQ(c.bundle_section.ios.minimum_system_version, "14.0");
    EXPECT_EQ(c.bundle_section.rpm.release, "1");

    ASSERT_EQ(c.plugins.size(), 1u);
    // The dialog plug-in is added in run_shell but has no configuration section here.
    EXPECT_FALSE(c.plugins.contains("dialog"));
    auto& updater = c.plugins.at("updater");
    std::vector<std::string> keys;
    for (auto& [k, v] : updater.items()) keys.push_back(k);
    // nlohmann::json objects keep keys sorted by default, so the expected list is in alphabetical
    // order.
    EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    // The endpoint must still contain the literal "{{target}}" placeholder.
    EXPECT_NE(updater["endpoints"][0].get<std::string>().find("{{target}}"), std::string::npos);
    // Only the key's length is checked, not its content.
    EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
    EXPECT_EQ(updater["windows"], (nlohmann::json{{"installMode", "passive"}}));
}

TEST(Context, AssetTableIsEmpty) {
    auto ctx = context();
    auto& assets = *ctx.asset_table;
    assets.setup();
    for (auto key : {"", "index.html", "/chart"}) {
        // No key finds an asset or any CSP hashes.
        EXPECT_FALSE(assets.get(key)) << key;
        EXPECT_TRUE(assets.csp_hashes(key).empty()) << key;
    }
    int visited = 0;
    assets.iter([&](std::string_view, std::span<const std::uint8_t>) { ++visited; });
    // Iteration visits nothing, confirming the table is empty and not merely missing these keys.
    EXPECT_EQ(visited, 0);
}
