#pragma once
// Where a window's browser profile lives.
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Where a window's relative profile folder lands: under the local
// application-data folder and the window label, unless the path is absolute,
// has a ".." step or there is no such folder.
std::filesystem::path resolve_data_directory(const std::filesystem::path& configured, const std::string& label,
                                             const std::optional<std::filesystem::path>& local_data_dir);
// $XDG_DATA_HOME, else ~/.local/share, else none.
std::optional<std::filesystem::path> local_data_dir();

}  // namespace platform
