#include "platform/updater/updater.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/updater/build_info.hpp"
#include "platform/updater/feed.hpp"
#include "platform/updater/installer.hpp"
#include "platform/updater/minisign.hpp"

namespace platform::updater {
namespace fs = std::filesystem;
namespace {

// Caps what a Content-Length may make us reserve ahead; a larger download still
// grows the buffer as it arrives.
constexpr std::uint64_t MAX_RESERVE = 1ull << 30;

http::Headers with_accept(http::Headers headers, const char* accept) {
    if (!http::find_header(headers, "Accept")) headers.push_back({"Accept", accept});
    return headers;
}

std::unexpected<UpdateError> http_error(std::string message) {
    return update_fail(UpdateError::Kind::Http, std::move(message));
}

// A big download buffer touched page by page costs one fault per 4 KiB; asking
// for huge pages makes filling it several times cheaper.
void prefer_huge_pages(std::vector<std::uint8_t>& buffer) {
#ifdef MADV_HUGEPAGE
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    auto end = begin + buffer.capacity();
    begin = (begin + page - 1) / page * page;
    end = end / page * page;
    if (end > begin + (4u << 20)) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)buffer;
#endif
}

}  // namespace

std::string updater_user_agent() { return "sorrelkit-updater/" + std::string(UPDATER_COMPONENT_VERSION); }

UpdaterBuilder updater_builder_new(std::string app_name, Version current_version, UpdaterSettings settings) {
    UpdaterBuilder b;
    b.app_name = std::move(app_name);
    b.current_version = std::move(current_version);
    b.settings = std::move(settings);
    return b;
}

UpdaterBuilder updater_builder_timeout(UpdaterBuilder builder, std::chrono::milliseconds timeout) {
    builder.timeout = timeout;
    return builder;
}

UpdateResult<Updater> updater_build(UpdaterBuilder builder) {
    if (builder.settings.endpoints.empty())
        return update_fail(UpdateError::Kind::EmptyEndpoints, "Updater does not have any endpoints set.");
    return Updater{std::move(builder)};
}

UpdateResult<std::optional<UpdateRecord>> updater_check(const Updater& updater) {
    const UpdaterBuilder& c = updater.config;
    const http::Headers headers = with_accept(c.headers, "application/json");
    const EndpointValues values{c.current_version.to_string(), c.target.value_or(std::string(UPDATER_OS)),
                                std::string(UPDATER_ARCH), std::string(bundle_type().value_or("unknown"))};

    std::optional<UpdateError> remembered;
    std::optional<FeedDocument> document;
    std::optional<ReleaseFeed> feed;
    for (const auto& endpoint : c.settings.endpoints) {
        auto url = expand_endpoint(endpoint, values);
        if (!url) return std::unexpected(url.error());

        http::Client client({updater_user_agent(), c.timeout, c.settings.dangerous_accept_invalid_certs,
                             c.settings.dangerous_accept_invalid_hostnames});
        std::string body;
        auto response = client.get(
            url->str(), headers,
            // Only a success answer's body is of interest.
            [](const http::ResponseHead& head) { return head.success() && head.status != 204; },
            [&](std::span<const char> piece) { body.append(piece.data(), piece.size()); });
        if (!response) {
            const auto& failure = response.error();
            // A failure while receiving a success answer's body ends the check.
            if (failure.head && failure.head->success()) return http_error(failure.message);
            remembered = UpdateError{UpdateError::Kind::Http, failure.message};
            continue;
        }
        if (response->status == 204) return std::optional<UpdateRecord>();
        if (!response->success()) continue;

        auto parsed = feed_document_parse(body);
        if (!parsed) return std::unexpected(parsed.error());
        auto read = release_feed_read(*parsed);
        if (!read) {
            remembered = read.error();
            continue;
        }
        remembered.reset();
        document = std::move(*parsed);
        feed = std::move(*read);
        break;
    }
    if (remembered) return std::unexpected(*remembered);
    if (!feed)
        return update_fail(UpdateError::Kind::ReleaseNotFound, "Could not fetch a valid release JSON from the remote");

    // The platform is chosen before the version test, so a document without a
    // usable entry fails even when it offers no newer version.
    auto entry = choose_platform(*feed, c.target, platform_candidates(UPDATER_OS, UPDATER_ARCH, bundle_type()));
    if (!entry) return std::unexpected(entry.error());
    if (!(feed->version > c.current_version)) return std::optional<UpdateRecord>();

    UpdateRecord r;
    r.app_name = c.app_name;
    r.current_version = c.current_version.to_string();
    r.version = feed->version_text;
    r.notes = feed->notes;
    r.pub_date = feed->pub_date;
    r.download_url = std::move(entry->url);
    r.signature = std::move(entry->signature);
    r.target = values.target;
    r.raw_json = std::move(document->value);
    r.pubkey = c.settings.pubkey;
    r.headers = c.headers;
    r.timeout.reset();
    r.accept_invalid_certs = c.settings.dangerous_accept_invalid_certs;
    r.accept_invalid_hostnames = c.settings.dangerous_accept_invalid_hostnames;
    r.install_mode = c.settings.windows.install_mode;
    r.installer_args = c.settings.windows.installer_args;
    r.restart_after_install = c.restart_after_install;
    r.args = c.args;
    r.on_before_exit = c.on_before_exit;
    return std::optional<UpdateRecord>(std::move(r));
}

UpdateResult<VerifiedInstaller> update_download(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                                const FinishCallback& on_finish) {
    http::Client client({updater_user_agent(), record.timeout, record.accept_invalid_certs,
                         record.accept_invalid_hostnames});
    std::vector<std::uint8_t> buffer;
    std::optional<std::uint64_t> total;
    auto response = client.get(
        record.download_url.str(), with_accept(record.headers, "application/octet-stream"),
        [&](const http::ResponseHead& head) {
            if (!head.success()) return false;
            if (auto length = head.header("Content-Length")) total = content_length_value(*length);
            // Reserving the announced size keeps the buffer from doubling while it grows.
            if (total) {
                buffer.reserve(static_cast<std::size_t>(std::min(*total, MAX_RESERVE)));
                prefer_huge_pages(buffer);
            }
            return true;
        },
        [&](std::span<const char> piece) {
            if (on_chunk) on_chunk(piece.size(), total);
            buffer.insert(buffer.end(), reinterpret_cast<const std::uint8_t*>(piece.data()),
                          reinterpret_cast<const std::uint8_t*>(piece.data()) + piece.size());
        });
    if (!response) return http_error(response.error().message);
    if (!response->success())
        return update_fail(UpdateError::Kind::DownloadStatus,
                           "`Download request failed with status: " + response->status_text() + "`");
    if (on_finish) on_finish();

    if (auto ok = minisign_verify(buffer, record.pubkey, record.signature); !ok) return std::unexpected(ok.error());
    return VerifiedInstaller(std::move(buffer));
}

UpdateResult<void> update_install(const UpdateRecord& record, const VerifiedInstaller& installer) {
    const auto& bytes = installer.bytes();
    auto kind = detect_installer_kind(bytes);
    if (!kind) return update_fail(UpdateError::Kind::InvalidFormat, "invalid updater binary format");

    auto folder = create_work_folder(record.app_name, record.version);
    if (!folder) return std::unexpected(folder.error());
    // Whatever fails from here on leaves nothing behind.
    auto failed = [&](UpdateError error) -> UpdateResult<void> {
        std::error_code ec;
        fs::remove_all(*folder, ec);
        return std::unexpected(std::move(error));
    };

    fs::path path;
    InstallerKind installer_kind = *kind;
    if (*kind == InstallerKind::Zip) {
        if (auto unpacked = unpack_zip(bytes, *folder); !unpacked) return failed(unpacked.error());
        auto found = find_installer(*folder);
        if (!found) return failed(found.error());
        std::tie(path, installer_kind) = *found;
    } else {
        path = *folder / (record.app_name + "-" + record.version + "-installer" +
                          (*kind == InstallerKind::Msi ? ".msi" : ".exe"));
        auto file = std::fopen(path.c_str(), "wx");
        if (!file) return failed(UpdateError{UpdateError::Kind::Io, os_error_text(errno)});
        bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        int write_errno = errno;
        if (std::fclose(file) != 0 && ok) ok = false, write_errno = errno;
        if (!ok) return failed(UpdateError{UpdateError::Kind::Io, os_error_text(write_errno)});
    }
    // The installer is a program to start, as it would be where it was built for.
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    if (ec) return failed(UpdateError{UpdateError::Kind::Io, os_error_text(ec.value())});

    if (record.on_before_exit) record.on_before_exit();

    InstallOptions options{record.install_mode, record.restart_after_install, {}, record.installer_args};
    if (record.args.size() > 1) options.program_args.assign(record.args.begin() + 1, record.args.end());
    CommandLine command;
    if (installer_kind == InstallerKind::Msi) {
        const char* root = std::getenv("SYSTEMROOT");
        command = msi_command_line(path, options, root ? std::optional<std::string>(root) : std::nullopt);
    } else {
        command = nsis_command_line(path, options);
    }

    if (auto started = start_program(command); !started) return failed(started.error());
    std::fflush(nullptr);
    ::_exit(0);
}

UpdateResult<void> update_download_and_install(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                               const FinishCallback& on_finish) {
    auto installer = update_download(record, on_chunk, on_finish);
    if (!installer) return std::unexpected(installer.error());
    return update_install(record, *installer);
}

}  // namespace platform::updater
