#include "platform/updater/updater.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "platform/app/thread.hpp"
#include "platform/updater/build_info.hpp"
#include "platform/updater/feed.hpp"
#include "platform/updater/installer.hpp"
#include "platform/updater/minisign.hpp"

namespace platform::updater {
namespace fs = std::filesystem;
namespace {

http::Headers with_accept(http::Headers headers, const char* accept) {
    if (!http::find_header(headers, "Accept")) headers.push_back({"Accept", accept});
    return headers;
}

std::unexpected<UpdateError> http_error(std::string message) {
    return update_fail(UpdateError::Kind::Http, std::move(message));
}

// "4 MiB", "1 GiB", else the byte count.
std::string size_text(std::uint64_t bytes) {
    if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    if (bytes >= (1ull << 20) && bytes % (1ull << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// The text of whatever a callback raised.
std::string exception_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

std::unexpected<UpdateError> callback_error(const char* what) {
    return update_fail(UpdateError::Kind::Callback, std::string(what) + " failed: " + exception_text());
}

// Receives the download into its buffer and feeds the signature check from a
// thread of its own, so hashing keeps pace with the download instead of
// following it. Without a thread it hashes each piece as it arrives.
class Receiver {
public:
    explicit Receiver(MinisignVerifier* verifier) : verifier_(verifier) {
        if (!verifier_) return;
        // No thread to be had: hash on this one.
        if (auto thread = thread_spawn_named(HASHER_NAME, HASHER_STACK_SIZE, [this] { hash_loop(); }))
            hasher_.emplace(std::move(*thread));
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { finish(); }

    // False when the buffer cannot grow; errno tells why.
    bool append(std::span<const std::uint8_t> bytes) {
        bool ok;
        if (hasher_ && buffer_.must_grow(bytes.size())) {
            // Growing may move the buffer under the hasher.
            std::unique_lock grow(moving_);
            ok = buffer_.append(bytes);
        } else {
            ok = buffer_.append(bytes);
        }
        if (!ok) return false;
        if (hasher_) {
            // A busy hasher sees this without being told; a sleeping one is
            // woken once enough has come, not for every piece, so neither
            // thread spends its time waking or being woken.
            received_.store(buffer_.size());
            if (buffer_.size() >= wake_at_.load()) {
                std::lock_guard lock(mutex_);
                wake_.notify_one();
            }
        } else if (verifier_) {
            verifier_->update(bytes);
        }
        return true;
    }

    // Waits until every received byte has been hashed. False when the hasher
    // panicked (its report is on standard error): the hash then lacks bytes.
    bool finish() {
        if (!hasher_) return hashed_all_;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
            wake_.notify_one();
        }
        hashed_all_ = hasher_->join();
        hasher_.reset();
        return hashed_all_;
    }

    // Empty when not every byte could be hashed.
    std::optional<DownloadBuffer> take() {
        if (!finish()) return std::nullopt;
        return std::move(buffer_);
    }

private:
    static constexpr const char* HASHER_NAME = "updater-hasher";
    static constexpr std::size_t HASHER_STACK_SIZE = 2 * 1024 * 1024;
    // Slices short enough that a grow never waits long for the hasher.
    static constexpr std::size_t SLICE = 256u << 10;
    // What a sleeping hasher is woken for; at most this much is left to hash
    // after the last byte when the download sets the pace.
    static constexpr std::size_t WAKE_STEP = 256u << 10;
    static constexpr std::size_t NOT_ASLEEP = SIZE_MAX;

    void hash_loop() {
        std::size_t hashed = 0;
        for (;;) {
            std::size_t upto = received_.load();
            if (upto == hashed) {
                std::unique_lock lock(mutex_);
                // Set under the lock and checked by append after it stores
                // what came, so a wake-up cannot fall between the two.
                wake_at_.store(hashed + WAKE_STEP);
                wake_.wait(lock, [&] { return received_.load() >= wake_at_.load() || done_; });
                wake_at_.store(NOT_ASLEEP);
                upto = received_.load();
                if (upto == hashed) return;  // done, and everything hashed
            }
            while (hashed < upto) {
                const std::size_t n = std::min(SLICE, upto - hashed);
                std::shared_lock still(moving_);
                verifier_->update({buffer_.data() + hashed, n});
                hashed += n;
            }
        }
    }

    MinisignVerifier* verifier_;
    DownloadBuffer buffer_;
    std::shared_mutex moving_;
    std::atomic<std::size_t> received_{0};
    // Where a sleeping hasher wants to be woken; NOT_ASLEEP while it works.
    std::atomic<std::size_t> wake_at_{NOT_ASLEEP};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool hashed_all_ = true;
    std::optional<JoinHandle> hasher_;
};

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
    return Updater(std::move(builder));
}

UpdateResult<std::optional<UpdateRecord>> updater_check(const Updater& updater) {
    const UpdaterBuilder& c = updater.config();
    const EndpointValues values{c.current_version.to_string(), c.target.value_or(std::string(UPDATER_OS)),
                                std::string(UPDATER_ARCH), std::string(bundle_type().value_or("unknown"))};
    http::ClientOptions options;
    options.user_agent = updater_user_agent();
    options.headers = with_accept(c.headers, "application/json");
    options.timeout = c.timeout;
    options.max_body = MAX_FEED_SIZE;
    // A redirect must not lead the feed off https when the endpoints may not be.
    options.https_only = !c.settings.dangerous_insecure_transport_protocol;
    options.accept_invalid_certs = c.settings.dangerous_accept_invalid_certs;
    options.accept_invalid_hostnames = c.settings.dangerous_accept_invalid_hostnames;

    std::optional<UpdateError> remembered;
    std::optional<FeedDocument> document;
    std::optional<ReleaseFeed> feed;
    for (const auto& endpoint : c.settings.endpoints) {
        auto url = expand_endpoint(endpoint.text, values);
        if (!url) return std::unexpected(url.error());

        auto client = http::Client::build(options);
        if (!client) return http_error(client.error().message);
        std::string body;
        auto response = client->get(
            url->text,
            // Only a success answer's body is of interest.
            [](const http::ResponseHead& head) { return head.success() && head.status != 204; },
            [&](std::span<const char> piece) {
                body.append(piece.data(), piece.size());
                return true;
            });
        if (!response) {
            const auto& failure = response.error();
            if (failure.kind == http::Failure::Kind::TooLarge)
                return http_error("The release feed is larger than the limit of " + size_text(MAX_FEED_SIZE));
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
    http::ClientOptions options;
    options.user_agent = updater_user_agent();
    options.headers = with_accept(record.headers, "application/octet-stream");
    options.timeout = record.timeout;
    options.idle_timeout = record.idle_timeout;
    options.max_body = record.max_installer_size;
    options.accept_invalid_certs = record.accept_invalid_certs;
    options.accept_invalid_hostnames = record.accept_invalid_hostnames;
    auto client = http::Client::build(std::move(options));
    if (!client) return http_error(client.error().message);

    // Read before the download so a pre-hashed signature can hash each piece
    // as it arrives; its errors still come after the download's own.
    auto verifier = MinisignVerifier::create(record.pubkey, record.signature);
    Receiver receiver(verifier && verifier->hashes_pieces() ? &*verifier : nullptr);
    std::optional<std::uint64_t> total;
    std::optional<UpdateError> stopped;  // why a handler ended the transfer
    auto response = client->get(
        record.download_url.str(),
        [&](const http::ResponseHead& head) {
            if (!head.success()) return false;
            if (auto length = head.header("Content-Length")) total = http::content_length_value(*length);
            return true;
        },
        [&](std::span<const char> piece) {
            try {
                if (on_chunk) on_chunk(piece.size(), total);
            } catch (...) {
                stopped = callback_error("the download's progress callback").error();
                return false;
            }
            if (!receiver.append({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()})) {
                stopped = UpdateError{UpdateError::Kind::Io,
                                      "cannot hold the download in memory: " + os_error_text(errno)};
                return false;
            }
            return true;
        });
    if (stopped) return std::unexpected(*stopped);
    if (!response) {
        const auto& failure = response.error();
        if (failure.kind == http::Failure::Kind::TooLarge)
            return http_error("The installer download is larger than the limit of " +
                              size_text(record.max_installer_size));
        if (failure.kind == http::Failure::Kind::Stalled) return http_error("The download stalled: " + failure.message);
        return http_error(failure.message);
    }
    if (!response->success())
        return update_fail(UpdateError::Kind::DownloadStatus,
                           "`Download request failed with status: " + response->status_text() + "`");
    try {
        if (on_finish) on_finish();
    } catch (...) {
        return callback_error("the download's finish callback");
    }

    if (!verifier) return std::unexpected(verifier.error());
    auto buffer = receiver.take();
    if (!buffer) return update_fail(UpdateError::Kind::Signature, "The signature verification failed");
    if (auto ok = verifier->finish(buffer->bytes()); !ok) return std::unexpected(ok.error());
    return VerifiedInstaller(std::move(*buffer));
}

UpdateResult<void> update_install(const UpdateRecord& record, const VerifiedInstaller& installer) {
    const auto bytes = installer.bytes();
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
        // The installer is a program to start, as it would be where it was built for.
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        if (ec) return failed(UpdateError{UpdateError::Kind::Io, os_error_text(ec.value())});
    } else {
        path = *folder / (record.app_name + "-" + record.version + "-installer" +
                          (*kind == InstallerKind::Msi ? ".msi" : ".exe"));
        if (auto written = write_new_file(path, bytes, 0700); !written) return failed(written.error());
    }

    try {
        if (record.on_before_exit) record.on_before_exit();
    } catch (...) {
        return failed(callback_error("the before-exit hook").error());
    }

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
    // Only the output streams: flushing every stream would wait on a thread
    // blocked reading standard input.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(0);
}

UpdateResult<void> update_download_and_install(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                               const FinishCallback& on_finish) {
    auto installer = update_download(record, on_chunk, on_finish);
    if (!installer) return std::unexpected(installer.error());
    return update_install(record, *installer);
}

}  // namespace platform::updater
