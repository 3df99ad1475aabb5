/*
 * Locates the per-user data folder from the environment and places a window's configured profile
 * folder beneath it, keyed by window label.
 */
#include <cstdlib>

#include "platform/app/data_directory.hpp"

namespace platform {

std::optional<std::filesystem::path> local_data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute())
        return std::filesystem::path(xdg);
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share";
    return std::nullopt;
}

std::filesystem::path resolve_data_directory(const std::filesystem::path& configured, const std::string& label,
                                             const std::optional<std::filesystem::path>& base) {
    bool has_parent_step = false;
    for (auto& part : configured)
        if (part == "..") has_parent_step = true;
    // With base /home/u/.local/share, label main and "profile", the result is
    // /home/u/.local/share/main/profile; "../p" is returned as given.
    if (!base || has_parent_step || configured.is_absolute()) return configured;
    return *base / label / configured;
}

}  // namespace platform
