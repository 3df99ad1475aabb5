/*
 * Installs a downloaded update. It tells a zip archive, an NSIS installer and an MSI package apart
 * by their first bytes, writes files that must not exist yet, unpacks archives into a private
 * temporary folder and finds the installer there. Command lines for the installer or msiexec are
 * built as one Windows-style parameter string, with each argument quoted by that tool's rules.
 * start_program splits that string back by the same rules into an argument vector before spawning.
 * NewFile removes every file it writes unless the write is completed.
 */
#include "platform/updater/installer.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <utility>

extern char** environ;

namespace platform::updater {
namespace fs = std::filesystem;
namespace {

bool starts_with(std::span<const std::uint8_t> b, std::initializer_list<std::uint8_t> prefix) {
    if (b.size() < prefix.size()) return false;
    std::size_t i = 0;
    for (auto p : prefix)
        if (b[i++] != p) return false;
    return true;
}

std::unexpected<UpdateError> io_error(int error_number) {
    return update_fail(UpdateError::Kind::Io, os_error_text(error_number));
}

std::string_view nsis_mode_args(InstallMode mode) {
    switch (mode) {
        case InstallMode::BasicUi: return "";
        case InstallMode::Quiet: return "/S";
        case InstallMode::Passive: return "/P";
    }
    return "";
}

std::string_view msi_mode_arg(InstallMode mode) {
    switch (mode) {
        case InstallMode::BasicUi: return "/qb+";
        case InstallMode::Quiet: return "/quiet";
        case InstallMode::Passive: return "/passive";
    }
    return "";
}

// Parts are joined with single spaces and not quoted here; callers escape what needs it.
std::string join(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& p : parts) {
        if (!text.empty()) text += ' ';
        text += p;
    }
    return text;
}

// A file being written that did not exist before; removed again unless
// completed.
class NewFile {
public:
    static UpdateResult<NewFile> create(const fs::path& path, mode_t mode) {
        // O_EXCL makes this fail when anything already exists at the path, O_NOFOLLOW refuses a
        // symbolic link there, and O_CLOEXEC keeps the descriptor out of a spawned installer.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0) return io_error(errno);
        return NewFile(path, fd);
    }
    // The moved-from object gets -1, so its destructor neither closes nor unlinks.
    NewFile(NewFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
    NewFile& operator=(NewFile&&) = delete;
    ~NewFile() {
        // A file still open here was never completed, so it is closed and removed.
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(path_.c_str());
        }
    }

    UpdateResult<void> write(std::span<const std::uint8_t> bytes) {
        std::size_t done = 0;
        // write may take fewer bytes than asked, so the loop continues from where it stopped and
        // retries on EINTR.
        while (done < bytes.size()) {
            ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return io_error(errno);
            }
            done += static_cast<std::size_t>(n);
        }
        return {};
    }

    UpdateResult<void> complete() {
        // The descriptor is marked closed before checking, so the destructor will not close or
        // unlink it again; a failing close removes the file here instead.
        int rc = ::close(std::exchange(fd_, -1));
        if (rc != 0) {
            int e = errno;
            ::unlink(path_.c_str());
            return io_error(e);
        }
        return {};
    }

private:
    NewFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    fs::path path_;
    int fd_;
};

std::unexpected<UpdateError> archive_error(zip_error_t* error) {
    std::string text = zip_error_strerror(error);
    return update_fail(UpdateError::Kind::Archive, text);
}

// An entry name that stays inside the folder: relative, without ".." parts.
// Backslashes count as separators too, as they would where the installer runs.
bool safe_entry_name(std::string_view name) {
    // A leading separator is absolute, and a second character ':' is a drive name such as "C:".
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    std::size_t start = 0;
    // Using <= also visits the empty part after a trailing separator; for example "a/../b" and
    // "a\..\b" fail on the ".." part, while "a/..b" passes.
    while (start <= name.size()) {
        std::size_t sep = name.find_first_of("/\\", start);
        std::string_view part = name.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        if (part == "..") return false;
        if (sep == std::string_view::npos) break;
        start = sep + 1;
    }
    return true;
}

}  // namespace

std::optional<InstallerKind> detect_installer_kind(std::span<const std::uint8_t> b) {
    // The zip signatures are tried first, then the NSIS one, then the MSI one; anything else has
    // no kind.
    if (starts_with(b, {0x50, 0x4B, 0x03, 0x04}) || starts_with(b, {0x50, 0x4B, 0x05, 0x06}) ||
        starts_with(b, {0x50, 0x4B, 0x07, 0x08}) || starts_with(b, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}))
        return InstallerKind::Zip;
    if (starts_with(b, {0x4D, 0x5A})) return InstallerKind::Nsis;
    if (starts_with(b, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return InstallerKind::Msi;
    return std::nullopt;
}

UpdateResult<void> write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes, unsigned mode) {
    auto file = NewFile::create(path, static_cast<mode_t>(mode));
    if (!file) return std::unexpected(file.error());
    // On a write failure the NewFile destructor removes the partial file.
    if (auto written = file->write(bytes); !written) return written;
    return file->complete();
}

std::string escape_nsis_argument(std::string_view arg) {
    bool quote = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else {
            // n backslashes before a quote become 2n+1
            if (c == '"') out.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        out += c;
    }
    if (quote) {
        out.append(backslashes, '\\');  // n trailing backslashes become 2n
        out += '"';
    }
    return out;
}

std::string escape_msi_argument(std::string_view arg) {
    // An empty argument becomes the doubled quotes the last return wraps text in, with nothing
    // inside.
    if (arg.empty()) return "\"\"\"\"";
    if (arg.find_first_of(" \"") == std::string_view::npos) return std::string(arg);
    std::string doubled;
    for (char c : arg) {
        // Each quote becomes four quote characters, since the whole list later sits inside
        // LAUNCHAPPARGS="..." in msi_command_line.
        if (c == '"') doubled += "\"\"\"\"";
        else doubled += c;
    }
    // For -name=a b only the value is wrapped, giving -name=""a b""; other text is wrapped whole,
    // so a b gives ""a b"".
    if (doubled.starts_with('-')) {
        if (auto eq = doubled.find('='); eq != std::string::npos)
            return doubled.substr(0, eq) + "=\"\"" + doubled.substr(eq + 1) + "\"\"";
    }
    return "\"\"" + doubled + "\"\"";
}

std::vector<std::string> split_windows_arguments(std::string_view text) {
    std::vector<std::string> args;
    std::string current;
    bool in_arg = false, quoted = false;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        // Whitespace outside quotes ends an argument; runs of it produce no empty arguments, while
        // "" still yields an empty one because a quote sets in_arg.
        if ((c == ' ' || c == '\t') && !quoted) {
            if (in_arg) args.push_back(std::move(current));
            current.clear();
            in_arg = false;
            ++i;
            continue;
        }
        in_arg = true;
        if (c == '\\') {
            std::size_t n = 0;
            while (i < text.size() && text[i] == '\\') ++n, ++i;
            // With an even count the quote is left for the loop to treat as a quote mark;
            // backslashes before anything else are copied as they are.
            if (i < text.size() && text[i] == '"') {
                // 2n backslashes + quote: n backslashes and a quote mark;
                // 2n+1: n backslashes and a literal quote.
                current.append(n / 2, '\\');
                if (n % 2) {
                    current += '"';
                    ++i;
                }
            } else {
                current.append(n, '\\');
            }
            continue;
        }
        if (c == '"') {
            // A doubled quote inside a quoted run stays quoted and adds one literal quote.
            if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                current += '"';  // "" inside quotes is a literal quote
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    if (in_arg) args.push_back(std::move(current));
    return args;
}

// With Quiet mode, restart set and the program argument a b, the result is /S /UPDATE /R /ARGS "a
// b", followed by the installer arguments as given, unescaped.
CommandLine nsis_command_line(const fs::path& installer, const InstallOptions& o) {
    std::vector<std::string> parts;
    if (auto mode = nsis_mode_args(o.mode); !mode.empty()) parts.emplace_back(mode);
    parts.emplace_back("/UPDATE");
    if (o.restart_after_install) {
        if (o.mode != InstallMode::BasicUi) parts.emplace_back("/R");
        parts.emplace_back("/ARGS");
        for (const auto& a : o.program_args) parts.push_back(escape_nsis_argument(a));
    }
    for (const auto& a : o.installer_args) parts.push_back(a);
    return {installer.string(), join(parts)};
}

CommandLine msi_command_line(const fs::path& package, const InstallOptions& o,
                             const std::optional<std::string>& system_root) {
    // With a system root the full System32 path is used; otherwise the bare name is left for
    // posix_spawnp to look up on PATH.
    std::string program = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
    std::vector<std::string> parts{"/i", "\"" + package.string() + "\"", std::string(msi_mode_arg(o.mode)),
                                   "/promptrestart"};
    // Installer arguments come before the relaunch settings here, the reverse of the NSIS order.
    for (const auto& a : o.installer_args) parts.push_back(a);
    if (o.restart_after_install) {
        parts.emplace_back("AUTOLAUNCHAPP=True");
        std::vector<std::string> escaped;
        for (const auto& a : o.program_args) escaped.push_back(escape_msi_argument(a));
        parts.push_back("LAUNCHAPPARGS=\"" + join(escaped) + "\"");
    }
    return {program, join(parts)};
}

UpdateResult<fs::path> create_work_folder(std::string_view app_name, std::string_view version) {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) return io_error(ec.value());
    // mkdtemp fills the six X with random characters and creates the folder with mode 0700.
    std::string pattern = (temp / (std::string(app_name) + "-" + std::string(version) + "-updater-XXXXXX")).string();
    // mkdtemp rewrites the pattern in place, which is why its own buffer is passed.
    if (!::mkdtemp(pattern.data())) return io_error(errno);
    return fs::path(pattern);
}

UpdateResult<void> unpack_zip(std::span<const std::uint8_t> bytes, const fs::path& folder) {
    zip_error_t error;
    zip_error_init(&error);
    // With freep 0 libzip reads the caller's bytes without taking them, so the span must outlive
    // the archive.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        auto e = archive_error(&error);
        zip_error_fini(&error);
        return e;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) {
        // A source that fails to open is still the caller's to free; once opened, the archive owns
        // it.
        zip_source_free(source);
        auto e = archive_error(&error);
        zip_error_fini(&error);
        return e;
    }
    zip_error_fini(&error);
    std::unique_ptr<zip_t, decltype(&zip_discard)> guard(archive, zip_discard);

    // Entries are written as they are inflated, so none has to fit in memory.
    std::vector<std::uint8_t> buf(1u << 16);
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!raw) return update_fail(UpdateError::Kind::Archive, zip_strerror(archive));
        std::string name = raw;
        if (!safe_entry_name(name))
            return update_fail(UpdateError::Kind::Archive, "archive entry `" + name + "` lies outside the target folder");
        fs::path target = folder / fs::path(name).relative_path();
        std::error_code ec;
        // A name ending in '/' is a directory entry and only creates the folder.
        if (name.ends_with('/')) {
            fs::create_directories(target, ec);
            if (ec) return io_error(ec.value());
            continue;
        }
        fs::create_directories(target.parent_path(), ec);
        if (ec) return io_error(ec.value());

        // Keep an owner-execute bit the archive records; everything stays private.
        mode_t mode = 0600;
        zip_uint8_t opsys;
        zip_uint32_t attributes;
        // Unix attributes keep the file mode in the upper 16 bits; any execute bit there, as in
        // mode 0755, gives 0700, and everything else gets 0600.
        if (zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0111))
            mode = 0700;

        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0),
                                                                 zip_fclose);
        if (!file) return update_fail(UpdateError::Kind::Archive, zip_strerror(archive));
        // Because NewFile refuses existing paths, an archive naming the same file twice fails
        // here.
        auto out = NewFile::create(target, mode);
        if (!out) return std::unexpected(out.error());
        zip_int64_t n;
        // zip_fread returns 0 at the end and a negative count on a read or decompression error.
        while ((n = zip_fread(file.get(), buf.data(), buf.size())) > 0)
            if (auto written = out->write({buf.data(), static_cast<std::size_t>(n)}); !written) return written;
        if (n < 0) return update_fail(UpdateError::Kind::Archive, zip_file_strerror(file.get()));
        if (auto done = out->complete(); !done) return done;
    }
    return {};
}

UpdateResult<std::pair<fs::path, InstallerKind>> find_installer(const fs::path& folder) {
    std::error_code ec;
    // Only the top level of the folder is looked at, in the order the directory lists it, and the
    // first .exe or .msi found wins.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // A folder (or anything else) named like a program cannot be started.
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        auto ext = it->path().extension();
        if (ext == ".exe") return std::pair{it->path(), InstallerKind::Nsis};
        if (ext == ".msi") return std::pair{it->path(), InstallerKind::Msi};
    }
    // An iteration or status error ends the loop and is reported instead of not-found.
    if (ec) return io_error(ec.value());
    return update_fail(UpdateError::Kind::BinaryNotFound, "binary for the current target not found in the archive");
}

UpdateResult<void> start_program(const CommandLine& command) {
    std::vector<std::string> args{command.program};
    // argv[0] is the program as given; the parameters are split by the Windows rules they were
    // quoted with.
    for (auto& a : split_windows_arguments(command.parameters)) args.push_back(std::move(a));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The installer starts with a clean signal state, whatever this thread
    // blocks or this process ignores.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Only these three signals are reset to their default action, and the child's signal mask is
    // empty.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    // posix_spawn reports a failed exec in the child as its result.
    int rc = ::posix_spawnp(&pid, command.program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself rather than setting errno.
    if (rc != 0) return io_error(rc);
    return {};
}

}  // namespace platform::updater
