/*
 * Builds the program's application context from compile-time constants: one main window and the
 * frontend address, both from the web client URL, bundle settings, the updater plug-in's settings,
 * package information with a parsed version, a permission authority over the manifests, and the
 * empty asset table. A built-in URL or version that fails to parse goes to platform::panic with
 * the parser's message. load_context makes an empty optional, lets generated_context fill it, and
 * moves the context out.
 */
#include "config/context.hpp"

#include "config/default_window_icon.hpp"
#include "config/permissions.hpp"

namespace sorrelkit {

#ifndef SORRELKIT_WEB_CLIENT_URL
#error "SORRELKIT_WEB_CLIENT_URL must be set by the build"
#endif
// The three addresses and the key are macros supplied by the build, so changing a host or the
// signing key needs a rebuild, not a configuration edit.
const std::string_view WEB_CLIENT_URL = SORRELKIT_WEB_CLIENT_URL;
const std::string_view UPDATE_ENDPOINT = SORRELKIT_UPDATE_ENDPOINT;
const std::string_view UPDATER_PUBKEY = SORRELKIT_UPDATER_PUBKEY;

namespace {

// Gives back the parsed URL, or passes the text and the parser's message to platform::panic.
platform::Url parse_constant(std::string_view text) {
    auto url = platform::url_parse(text);
    if (!url) platform::panic("invalid built-in address " + std::string(text) + ": " + url.error().message);
    return std::move(*url);
}

platform::WindowConfiguration main_window_entry() {
    platform::WindowConfiguration w;
    w.label = "main";
    w.create = false;
    // The frontend address later in generated_context parses the same constant, so the window and
    // the frontend always point at the same place.
    w.url = platform::WindowAddress::external(parse_constant(WEB_CLIENT_URL));
    w.title = std::string(APP_TITLE);
    w.data_directory = std::filesystem::path(std::string(PROFILE_FOLDER));
    std::tie(w.width, w.height) = std::pair(MAIN_WINDOW_WIDTH, MAIN_WINDOW_HEIGHT);
    w.devtools = false;
    return w;
}

}  // namespace

// Builds
// {"endpoints":[UPDATE_ENDPOINT],"pubkey":UPDATER_PUBKEY,"windows":{"installMode":"passive"}},
// with a single endpoint.
nlohmann::json updater_settings() {
    nlohmann::json windows = nlohmann::json::object();
    windows["installMode"] = "passive";
    nlohmann::json settings = nlohmann::json::object();
    settings["endpoints"] = nlohmann::json::array({std::string(UPDATE_ENDPOINT)});
    settings["pubkey"] = std::string(UPDATER_PUBKEY);
    settings["windows"] = std::move(windows);
    return settings;
}

void generated_context(std::optional<platform::ApplicationContext>& place, EmbeddedAssets assets) {
    platform::AppConfig config;
    config.product_name = std::string(PRODUCT_NAME);
    config.main_binary_name = std::string(MAIN_BINARY_NAME);
    config.version_text = std::string(VERSION_TEXT);
    config.app_identifier = std::string(APP_IDENTIFIER);

    config.app_section.window_list.push_back(main_window_entry());
    config.build_section.frontend_address = platform::WindowAddress::external(parse_constant(WEB_CLIENT_URL));

    config.bundle_section.icon_paths = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"};
    config.bundle_section.webview_install_mode = {platform::WebviewInstallMode::Kind::EmbedBootstrapper, true, {}};
    config.bundle_section.macos = platform::macos_section_default();
    config.bundle_section.ios = platform::ios_section_default();
    config.bundle_section.rpm = platform::rpm_section_default();

    config.plugins.emplace("updater", updater_settings());

    // The assets are moved into a heap object held through the AssetTable base, which the context
    // owns.
    std::unique_ptr<platform::AssetTable> asset_table = std::make_unique<EmbeddedAssets>(std::move(assets));

    std::string version_copy(VERSION_TEXT);
    auto version = platform::version_parse(version_copy);
    if (!version) platform::panic("invalid built-in version: " + version.error().message);
    platform::PackageInfo package_info{std::string(PRODUCT_NAME), std::move(*version), AUTHORS, APP_TITLE,
                                       BUILD_PACKAGE_NAME};

    // The authority is built from the manifests with a default-constructed ResolvedAccess, so the
    // manifests describe permissions but nothing is resolved as granted here.
    platform::PermissionAuthority authority =
        platform::permission_authority_new(permission_manifests(), platform::ResolvedAccess{});

    platform::ApplicationContext context;
    context.config = std::move(config);
    context.package_info = std::move(package_info);
    context.default_window_icon = platform::RgbaImage{
        std::span<const std::uint8_t>(DEFAULT_WINDOW_ICON_BYTES), DEFAULT_WINDOW_ICON_SIZE, DEFAULT_WINDOW_ICON_SIZE};
    context.authority = std::move(authority);
    context.asset_table = std::move(asset_table);
    // place is filled only here, after every step, so a step that panics earlier leaves it empty.
    place.emplace(std::move(context));
}

platform::ApplicationContext load_context(EmbeddedAssets assets) {
    std::optional<platform::ApplicationContext> place;
    generated_context(place, std::move(assets));
    // The dereference relies on generated_context, which emplaces place as its last statement
    // whenever it returns.
    return std::move(*place);
}

}  // namespace sorrelkit
