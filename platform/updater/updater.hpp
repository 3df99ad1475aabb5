#pragma once
// The updater: asks the release feed, downloads, verifies and starts the installer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app/url.hpp"
#include "platform/app/version.hpp"
#include "platform/http/http_client.hpp"
#include "platform/updater/download_buffer.hpp"
#include "platform/updater/settings.hpp"
#include "platform/updater/update_error.hpp"

namespace platform::updater {

using BeforeExitHook = std::function<void()>;

struct UpdaterBuilder {
    std::string app_name;
    Version current_version;
    UpdaterSettings settings;
    // The process's arguments, program path first; the rest go to the installer.
    std::vector<std::string> args;
    BeforeExitHook on_before_exit;
    http::Headers headers;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> target;
    bool restart_after_install = true;
};

UpdaterBuilder updater_builder_new(std::string app_name, Version current_version, UpdaterSettings settings);
UpdaterBuilder updater_builder_timeout(UpdaterBuilder builder, std::chrono::milliseconds timeout);

class Updater;
// Fails with "Updater does not have any endpoints set." when there is no endpoint.
UpdateResult<Updater> updater_build(UpdaterBuilder builder);

// Made only by updater_build, so every updater has passed its checks.
class Updater {
public:
    const UpdaterBuilder& config() const { return config_; }

private:
    explicit Updater(UpdaterBuilder config) : config_(std::move(config)) {}
    friend UpdateResult<Updater> updater_build(UpdaterBuilder builder);
    UpdaterBuilder config_;
};

// A feed answer larger than this is no feed; the check fails.
inline constexpr std::uint64_t MAX_FEED_SIZE = 4ull << 20;
// A download larger than this is no installer; it fails.
inline constexpr std::uint64_t MAX_INSTALLER_SIZE = 1ull << 30;
// The download has no overall time limit, but one that receives nothing for
// this long has stalled and fails.
inline constexpr std::chrono::milliseconds DOWNLOAD_IDLE_TIMEOUT{60000};

// A newer release and everything needed to download and install it.
struct UpdateRecord {
    std::string app_name;
    std::string current_version;
    std::string version;  // semantic-version text, leading 'v's removed
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    Url download_url;
    std::string signature;
    std::string target;
    nlohmann::json raw_json;

    std::string pubkey;
    http::Headers headers;
    std::optional<std::chrono::milliseconds> timeout;  // always empty from a check
    std::chrono::milliseconds idle_timeout = DOWNLOAD_IDLE_TIMEOUT;
    std::uint64_t max_installer_size = MAX_INSTALLER_SIZE;
    bool accept_invalid_certs = false;
    bool accept_invalid_hostnames = false;
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args;
    bool restart_after_install = true;
    std::vector<std::string> args;
    BeforeExitHook on_before_exit;
};

// No update (empty), a newer release, or an error.
UpdateResult<std::optional<UpdateRecord>> updater_check(const Updater& updater);

// piece length, total length when the server gave a valid Content-Length.
// An exception from either callback ends the download with an error.
using ChunkCallback = std::function<void(std::size_t, std::optional<std::uint64_t>)>;
using FinishCallback = std::function<void()>;

// Installer bytes whose signature has been checked; only update_download makes
// them, so nothing unverified reaches the disk.
class VerifiedInstaller {
public:
    std::span<const std::uint8_t> bytes() const { return bytes_.bytes(); }

private:
    explicit VerifiedInstaller(DownloadBuffer bytes) : bytes_(std::move(bytes)) {}
    friend UpdateResult<VerifiedInstaller> update_download(const UpdateRecord&, const ChunkCallback&,
                                                           const FinishCallback&);
    DownloadBuffer bytes_;
};

// Downloads the installer and checks its signature.
UpdateResult<VerifiedInstaller> update_download(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                                const FinishCallback& on_finish);
// Stores the installer, runs the before-exit hook and starts the installer;
// on success the process ends with exit code 0, so this returns only errors
// (an exception from the hook among them).
UpdateResult<void> update_install(const UpdateRecord& record, const VerifiedInstaller& installer);
UpdateResult<void> update_download_and_install(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                               const FinishCallback& on_finish);

// The updater's own user agent for feed and download requests.
std::string updater_user_agent();

}  // namespace platform::updater
