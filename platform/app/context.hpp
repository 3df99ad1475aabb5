#pragma once
// Everything fixed at build time that the application is started with.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/app/config.hpp"
#include "platform/app/permissions.hpp"
#include "platform/app/version.hpp"

namespace platform {

struct PackageInfo {
    std::string name;
    Version version;
    std::string_view authors;
    std::string_view description;
    std::string_view build_package_name;
};

// Raw straight-alpha RGBA pixels, rows top to bottom.
struct RgbaImage {
    std::variant<std::span<const std::uint8_t>, std::vector<std::uint8_t>> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    std::span<const std::uint8_t> bytes() const;
    bool borrowed() const { return rgba.index() == 0; }
    // The byte count must be exactly 4 x width x height.
    Result<void> validate() const;
};

// The pages and files the program carries inside itself.
class AssetTable {
public:
    virtual ~AssetTable() = default;
    virtual void setup() = 0;
    virtual std::optional<std::span<const std::uint8_t>> get(std::string_view key) const = 0;
    virtual void iter(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const = 0;
    virtual std::vector<std::string_view> csp_hashes(std::string_view page_path) const = 0;
};

struct ApplicationContext {
    AppConfig config;
    PackageInfo package_info;
    std::optional<std::vector<std::uint8_t>> app_icon;
    std::optional<RgbaImage> default_window_icon;
    PermissionAuthority authority;
    std::unique_ptr<AssetTable> asset_table;
    std::optional<std::span<const std::string_view>> plugin_scripts;
};

}  // namespace platform
