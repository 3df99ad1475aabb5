#pragma once
// Installer kinds, the work folder, command lines and the start of the installer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/updater/settings.hpp"
#include "platform/updater/update_error.hpp"

namespace platform::updater {

enum class InstallerKind { Zip, Nsis, Msi };

// By content: ZIP, MZ setup program or compound-file MSI package.
std::optional<InstallerKind> detect_installer_kind(std::span<const std::uint8_t> bytes);

// Windows command-line quoting, with '/' as an extra reason to quote.
std::string escape_nsis_argument(std::string_view arg);
// Quoting for a value inside LAUNCHAPPARGS="...".
std::string escape_msi_argument(std::string_view arg);

// Splits a parameter text into arguments by the Windows command-line rules.
std::vector<std::string> split_windows_arguments(std::string_view text);

struct CommandLine {
    std::string program;
    std::string parameters;
    // program and parameters joined by a blank
    std::string text() const { return parameters.empty() ? program : program + " " + parameters; }
};

struct InstallOptions {
    InstallMode mode = InstallMode::Passive;
    bool restart_after_install = true;
    std::vector<std::string> program_args;  // without the program path
    std::vector<std::string> installer_args;
};

CommandLine nsis_command_line(const std::filesystem::path& installer, const InstallOptions& options);
// system_root: the SYSTEMROOT variable, when it could be read.
CommandLine msi_command_line(const std::filesystem::path& package, const InstallOptions& options,
                             const std::optional<std::string>& system_root);

// <temp>/<app>-<version>-updater-XXXXXX, created private to this user.
UpdateResult<std::filesystem::path> create_work_folder(std::string_view app_name, std::string_view version);

// Writes bytes to a new file created with mode; fails when the name exists
// already (a link included) and leaves no partial file behind.
UpdateResult<void> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                  unsigned mode);

// Unpacks every entry into folder; entries that would land outside it are refused.
UpdateResult<void> unpack_zip(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder);

// The first regular file of folder (one level, listing order) with extension
// exe or msi.
UpdateResult<std::pair<std::filesystem::path, InstallerKind>> find_installer(const std::filesystem::path& folder);

// Starts the program with the parameters split by the Windows rules, with no
// shell. Returns once the program has been started or has failed to start.
UpdateResult<void> start_program(const CommandLine& command);

}  // namespace platform::updater
