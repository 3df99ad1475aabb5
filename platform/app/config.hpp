/*
 * Aggregates with no constructors describe windows, security, build, packaging and plug-in
 * settings, all nested under AppConfig. AppSection holds the window list and security settings,
 * BuildSection the front-end and development addresses, and BundleSection the packaging sections.
 * Factories and defaults fill these types with positional braces, so reordering members changes
 * what those braces set.
 */
#pragma once
// The application's configuration record. Member initialisers are the values
// the window-entry reader gives an absent key.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app/url.hpp"

namespace platform {

// Where a window's pages come from.
struct WindowAddress {
    enum class Kind { External, AppPage, CustomProtocol };
    // A default-constructed address is the application page index.html.
    Kind kind = Kind::AppPage;
    std::optional<Url> url;           // External and CustomProtocol
    std::string page = "index.html";  // AppPage

    // Braces follow member order (kind, url, page), so the explicit {} leaves page empty instead
    // of its index.html default.
    static WindowAddress external(Url u) { return {Kind::External, std::move(u), {}}; }
    // An application page has no url; the path goes into page.
    static WindowAddress app_page(std::string path) { return {Kind::AppPage, std::nullopt, std::move(path)}; }
    // A text becomes external or custom-protocol by its scheme; anything that
    // is no absolute address is an application page.
    static WindowAddress from_text(std::string_view text);
};

struct Position {
    double x = 0;
    double y = 0;
};

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class ScrollBarStyle { Default, FluentOverlay };

struct WindowEffects {
    std::vector<std::string> effects;
    std::optional<std::string> state;
    std::optional<double> radius;
};

struct PreventOverflow {
    bool flag = true;
    std::optional<std::pair<double, double>> margin;
};

struct WindowConfiguration {
    std::string label = "main";
    bool create = true;
    // This is the same page that a default-constructed WindowAddress names, given explicitly.
    WindowAddress url = WindowAddress::app_page("index.html");
    std::optional<std::string> user_agent;
    bool drag_drop_enabled = true;
    bool center = false;
    std::optional<double> x, y;
    double width = 800;
    double height = 600;
    // Size limits stay unset unless configured, while width and height default to 800 by 600.
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<PreventOverflow> prevent_overflow;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    std::string title = "Sorrelkit app";
    bool fullscreen = false;
    bool focus = true, focusable = true;
    bool transparent = false, maximized = false;
    bool visible = true, decorations = true;
    bool always_on_bottom = false, always_on_top = false, visible_on_all_workspaces = false,
         content_protected = false, skip_taskbar = false;
    std::optional<std::string> window_classname;
    std::optional<Theme> theme;
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    std::optional<Position> traffic_light_position;
    bool hidden_title = false, accept_first_mouse = false;
    std::optional<std::string> tabbing_identifier, additional_browser_args;
    bool shadow = true;
    std::optional<WindowEffects> window_effects;
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<Url> proxy_url;
    bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false, use_https_scheme = false;
    std::optional<bool> devtools;
    // Holds four 8-bit channel values when set.
    std::optional<std::array<std::uint8_t, 4>> background_color;
    std::optional<BackgroundThrottling> background_throttling;
    bool javascript_disabled = false;
    bool allow_link_preview = true;
    bool disable_input_accessory_view = false;
    // resolve_data_directory places a relative folder under the local data folder and this
    // window's label, e.g. main/profile.
    std::optional<std::filesystem::path> data_directory;
    // Holds exactly sixteen bytes when present.
    std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
    std::optional<std::string> activity_name, created_by_activity_name, requested_by_scene_identifier;
    bool general_autofill_enabled = true;
};

struct SecurityConfig {
    std::optional<std::string> content_security_policy;
    std::optional<std::string> dev_content_security_policy;
    std::optional<std::map<std::string, std::string>> response_headers;
    std::vector<std::string> capabilities;
    bool keep_policy_unchanged = false;
    bool asset_protocol_enabled = false;
    // The asset protocol is off by default, and its path list is empty.
    std::vector<std::filesystem::path> asset_protocol_scope;
    // Pages use the Plain bridge pattern unless this is set to Isolation.
    enum class BridgePattern { Plain, Isolation } bridge_pattern = BridgePattern::Plain;
    bool freeze_object_prototype = false;
};

struct TrayIconConfig {
    std::filesystem::path icon_path;
};

struct AppSection {
    std::vector<WindowConfiguration> window_list;
    SecurityConfig security;
    std::optional<TrayIconConfig> tray_icon;
    bool macos_private_api = false;
    bool with_global_bridge = false;
    bool enable_gtk_app_id = false;
};

struct BuildSection {
    // classify_origin treats pages at this address's scheme, host and port as local.
    std::optional<WindowAddress> frontend_address;
    std::optional<Url> dev_address;
    std::optional<std::string> before_dev_command, before_build_command;
    std::vector<std::string> features;
};

struct WebviewInstallMode {
    enum class Kind { Skip, DownloadBootstrapper, EmbedBootstrapper, OfflineInstaller, FixedRuntime };
    // By default a bootstrapper is downloaded, silently.
    Kind kind = Kind::DownloadBootstrapper;
    bool silent = true;
    std::filesystem::path fixed_runtime_path;  // FixedRuntime, relative to the executable's folder
};

// There are no member initialisers, so a default-constructed MacosSection has an empty version and
// zero sizes; BundleSection therefore starts from macos_section_default instead.
struct MacosSection {
    std::string minimum_system_version;
    std::pair<unsigned, unsigned> dmg_window_size;
    std::pair<int, int> dmg_app_position;
    std::pair<int, int> dmg_folder_position;
};
struct IosSection {
    std::string minimum_system_version;
};
struct RpmSection {
    std::string release;
    // The release text is empty unless set; rpm_section_default gives release "1" with epoch 0.
    std::uint32_t epoch = 0;
};

// The defaults that the other platforms' packaging sections start from.
MacosSection macos_section_default();
IosSection ios_section_default();
RpmSection rpm_section_default();

struct BundleSection {
    std::vector<std::string> icon_paths;
    WebviewInstallMode webview_install_mode;
    // For example, macos starts at minimum version 10.13 with a dmg window size of 660 by 400, and
    // ios starts at 14.0.
    MacosSection macos = macos_section_default();
    IosSection ios = ios_section_default();
    RpmSection rpm = rpm_section_default();
};

struct AppConfig {
    std::optional<std::string> product_name;
    std::optional<std::string> main_binary_name;
    std::optional<std::string> version_text;
    // This is the only top-level text that is not optional.
    std::string app_identifier;
    std::optional<std::string> schema;
    AppSection app_section;
    BuildSection build_section;
    BundleSection bundle_section;
    // Each plug-in's settings, kept as raw JSON under the plug-in's name.
    std::map<std::string, nlohmann::json> plugins;
};

}  // namespace platform
