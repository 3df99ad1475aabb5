#pragma once
// The application context the program is built with: configuration, package
// information, default window icon, permission tables and assets.
#include <optional>
#include <string_view>

#include "build_version.hpp"
#include "platform/app/context.hpp"

namespace sorrelkit {

inline constexpr std::string_view PRODUCT_NAME = "Sorrelkit";
inline constexpr std::string_view MAIN_BINARY_NAME = "sorrelkit";
inline constexpr std::string_view VERSION_TEXT = SORRELKIT_VERSION_TEXT;
inline constexpr std::string_view APP_IDENTIFIER = "com.fennockltd.sorrelkit";
inline constexpr std::string_view APP_TITLE = "Sorrelkit 行情客户端";
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view AUTHORS = "Fennock";
inline constexpr std::string_view BUILD_PACKAGE_NAME = "sorrelkit";
inline constexpr std::string_view PROFILE_FOLDER = "sorrelkit-profile";
inline constexpr double MAIN_WINDOW_WIDTH = 1280.0;
inline constexpr double MAIN_WINDOW_HEIGHT = 800.0;

// Build settings: the maker's hosts and the key that signs its installers.
extern const std::string_view WEB_CLIENT_URL;
extern const std::string_view UPDATE_ENDPOINT;
extern const std::string_view UPDATER_PUBKEY;

// The program embeds no page and no file.
class EmbeddedAssets final : public platform::AssetTable {
public:
    void setup() override {}
    std::optional<std::span<const std::uint8_t>> get(std::string_view) const override { return std::nullopt; }
    void iter(const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}
    std::vector<std::string_view> csp_hashes(std::string_view) const override { return {}; }
};

// The updater's settings object under the configuration's "updater" key.
nlohmann::json updater_settings();

// Fills place with the whole record, or leaves it untouched and panics with
// the error when a step fails.
void generated_context(std::optional<platform::ApplicationContext>& place, EmbeddedAssets assets);

// The body of the context thread.
platform::ApplicationContext load_context(EmbeddedAssets assets);

}  // namespace sorrelkit
