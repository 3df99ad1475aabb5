// Content detection, Content-Length values, escaping, command lines, work folder and ZIP unpacking.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/http/http_client.hpp"
#include "platform/updater/installer.hpp"
#include "support.hpp"

using namespace platform::updater;
using namespace updater_test;

namespace {

// Lets the case tables list bytes as int literals; the cast keeps only the low eight bits of each
// value.
std::vector<std::uint8_t> bytes(std::initializer_list<int> b) {
    std::vector<std::uint8_t> v;
    for (int x : b) v.push_back(static_cast<std::uint8_t>(x));
    return v;
}

}  // namespace

// Each case pairs leading bytes with the kind detect_installer_kind must return, or nullopt when
// the input must be refused. A prefix one byte short of an accepted pattern, the empty input and
// the "#!" text all give nullopt. The eight-byte case, whose last four bytes repeat the first
// case, still gives Zip.
TEST(InstallerKindDetection, ByLeadingBytes) {
    struct Case {
        std::vector<std::uint8_t> data;
        std::optional<InstallerKind> kind;
    } cases[] = {
        {bytes({0x50, 0x4B, 0x03, 0x04}), InstallerKind::Zip},
        {bytes({0x50, 0x4B, 0x05, 0x06, 0}), InstallerKind::Zip},
        {bytes({0x50, 0x4B, 0x07, 0x08}), InstallerKind::Zip},
        {bytes({0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}), InstallerKind::Zip},
        {bytes({0x50, 0x4B, 0x03}), std::nullopt},
        {bytes({0x50, 0x4B, 0x01, 0x02}), std::nullopt},
        {bytes({0x4D, 0x5A}), InstallerKind::Nsis},
        {bytes({0x4D}), std::nullopt},
        {bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}), InstallerKind::Msi},
        {bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}), std::nullopt},
        {bytes({}), std::nullopt},
        {bytes({'#', '!'}), std::nullopt},
    };
    // The failure message carries the case index, because the byte vectors do not print readably.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(detect_installer_kind(cases[i].data), cases[i].kind) << "case " << i;
}

// content_length_value takes only decimal digits with an optional leading plus. The largest uint64
// is accepted and one more overflows to nullopt. A minus sign, inner blanks or tabs, letters, an
// empty text, a bare plus and non-ASCII bytes are all refused.
TEST(ContentLength, Values) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> total;
    } cases[] = {
        {"1000", 1000},
        {"+1000", 1000},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"10 00", std::nullopt},
        {"-1000", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"12a", std::nullopt},
        {"1\t0", std::nullopt},
        {"\xc3\xa9", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::http::content_length_value(c.text), c.total) << c.text;
}

// Each argument is escaped and then split back, so the table pins both directions. Quotes wrap
// only empty text, blanks, tabs or a leading slash. Backslashes are doubled only before a quote or
// before the closing quote, so "C:\dir\" needs no quotes and stays as it is.
TEST(Escaping, NsisArgumentsAndTheirSplittingRoundTrip) {
    struct Case {
        const char* arg;
        const char* escaped;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"with blank", "\"with blank\""},
        {"tab\there", "\"tab\there\""},
        {"/flag", "\"/flag\""},
        {"say\"hi\"", "say\\\"hi\\\""},
        {"a\\\"b", "a\\\\\\\"b"},
        {"C:\\path with\\", "\"C:\\path with\\\\\""},
        {"C:\\dir\\", "C:\\dir\\"},
        {"trail \\\\", "\"trail \\\\\\\\\""},
        {"--opt=\"x y\"", "\"--opt=\\\"x y\\\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_nsis_argument(c.arg), c.escaped) << c.arg;
        // The split must give back exactly one argument equal to the original, so escaping never
        // merges or splits words.
        auto split = split_windows_arguments(escape_nsis_argument(c.arg));
        EXPECT_EQ(split, std::vector<std::string>{c.arg}) << c.arg;
    }
    // The whole list survives being joined and split again.
    std::vector<std::string> args;
    std::string joined;
    for (const auto& c : cases) {
        args.push_back(c.arg);
        joined += (joined.empty() ? "" : " ") + escape_nsis_argument(c.arg);
    }
    EXPECT_EQ(split_windows_arguments(joined), args);
}

// Runs of blanks and tabs separate arguments, and backslashes stay literal unless a quote follows.
// Before a quote, each pair of backslashes becomes one and an odd last one escapes the quote.
// Quotes may open and close in mid-argument, and two quotes inside a quoted part give one literal
// quote.
TEST(Escaping, WindowsSplittingRules) {
    struct Case {
        const char* text;
        std::vector<std::string> args;
    } cases[] = {
        {"  a   b\tc ", {"a", "b", "c"}},
        {R"("a b" c)", {"a b", "c"}},
        {R"(a\\b)", {"a\\\\b"}},
        {R"(a\\"b c")", {"a\\b c"}},
        {R"(a\\\"b)", {"a\\\"b"}},
        {R"("a""b")", {"a\"b"}},
        {R"(x"y z"w)", {"xy zw"}},
        {R"("")", {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_windows_arguments(c.text), c.args) << c.text;
}

// escape_msi_argument doubles quotes instead of using backslashes. An empty argument becomes two
// doubled quotes and an inner quote becomes four quote characters. A flag keeps its slash
// unquoted. For "--name=" or "-x=" only the value after the equals sign is quoted, while "name=a
// b", which has no leading dash, is quoted whole.
TEST(Escaping, MsiArguments) {
    struct Case {
        const char* arg;
        const char* escaped;
    } cases[] = {
        {"", "\"\"\"\""},
        {"plain", "plain"},
        {"/flag", "/flag"},
        {"with blank", "\"\"with blank\"\""},
        {"say\"hi", "\"\"say\"\"\"\"hi\"\""},
        {"--name=a b", "--name=\"\"a b\"\""},
        {"-x=\"q\"", "-x=\"\"\"\"\"\"q\"\"\"\"\"\""},
        {"name=a b", "\"\"name=a b\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_msi_argument(c.arg), c.escaped) << c.arg;
}

// Passive maps to /P and /passive, Quiet to /S and /quiet, and BasicUi to no NSIS flag and /qb+.
// /R, /ARGS and the AUTOLAUNCHAPP and LAUNCHAPPARGS properties appear only when restart is set.
// Extra installer arguments come last for NSIS, but before the launch properties for MSI.
TEST(CommandLines, ThreeInstallModes) {
    const std::filesystem::path exe = "/tmp/S-1.2.0-updater-abcdef/S-1.2.0-installer.exe";
    const std::filesystem::path msi = "/tmp/S-1.2.0-updater-abcdef/S-1.2.0-installer.msi";
    const std::vector<std::string> args{"--tab", "my file"};
    struct Case {
        InstallMode mode;
        bool restart;
        std::vector<std::string> installer_args;
        const char* nsis;
        const char* msi;
    } cases[] = {
        {InstallMode::Passive, true, {}, "/P /UPDATE /R /ARGS --tab \"my file\"",
         "/i \"/tmp/S-1.2.0-updater-abcdef/S-1.2.0-installer.msi\" /passive /promptrestart AUTOLAUNCHAPP=True "
         "LAUNCHAPPARGS=\"--tab \"\"my file\"\"\""},
        {InstallMode::Quiet, true, {"/D=C:\\x"}, "/S /UPDATE /R /ARGS --tab \"my file\" /D=C:\\x",
         "/i \"/tmp/S-1.2.0-updater-abcdef/S-1.2.0-installer.msi\" /quiet /promptrestart /D=C:\\x AUTOLAUNCHAPP=True "
         "LAUNCHAPPARGS=\"--tab \"\"my file\"\"\""},
        {InstallMode::BasicUi, true, {}, "/UPDATE /ARGS --tab \"my file\"",
         "/i \"/tmp/S-1.2.0-updater-abcdef/S-1.2.0-installer.msi\" /qb+ /promptrestart AUTOLAUNCHAPP=True "
         "LAUNCHAPPARGS=\"--tab \"\"my file\"\"\""},
        {InstallMode::Passive, false, {"/X"}, "/P /UPDATE /X",
         "/i \"/tmp/S-1.2.0-updater-abcdef/S-1.2.0-installer.msi\" /passive /promptrestart /X"},
    };
    for (const auto& c : cases) {
        // InstallOptions is filled by position: mode, restart, the application's arguments, then
        // the installer arguments.
        InstallOptions o{c.mode, c.restart, args, c.installer_args};
        auto nsis = nsis_command_line(exe, o);
        EXPECT_EQ(nsis.program, exe.string());
        EXPECT_EQ(nsis.parameters, c.nsis);
        EXPECT_EQ(msi_command_line(msi, o, std::nullopt).parameters, c.msi);
    }
    // With restart set but no application arguments, /ARGS still ends the NSIS text, and
    // LAUNCHAPPARGS is an empty quoted value.
    InstallOptions none{InstallMode::Passive, true, {}, {}};
    EXPECT_EQ(nsis_command_line(exe, none).text(), exe.string() + " /P /UPDATE /R /ARGS");
    // Without a Windows folder msiexec.exe is named bare; given one, the program path is built
    // under its System32 folder.
    EXPECT_EQ(msi_command_line(msi, none, std::nullopt).program, "msiexec.exe");
    EXPECT_EQ(msi_command_line(msi, none, std::string("C:\\Windows")).program, "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(msi_command_line(msi, none, std::nullopt).parameters,
              "/i \"" + msi.string() + "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
    // What the installer receives after the split.
    EXPECT_EQ(split_windows_arguments(nsis_command_line(exe, {InstallMode::Passive, true, args, {}}).parameters),
              (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "--tab", "my file"}));
}

// TMPDIR points at a fresh directory so both folders land where the test can inspect them. It is
// unset before the first assertion, so a failing assertion cannot return with it still set.
TEST(WorkFolder, PrivateAndNamedAfterTheRelease) {
    TempDir tmp;
    setenv("TMPDIR", tmp.path().c_str(), 1);
    auto a = create_work_folder("Sorrelkit", "1.2.0");
    auto b = create_work_folder("Sorrelkit", "1.2.0");
    unsetenv("TMPDIR");
    ASSERT_TRUE(a && b);
    // Two calls with the same name and version must still give distinct folders.
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->parent_path(), tmp.path());
    std::string name = a->filename().string();
    // The name is the app name, the version and "-updater-", followed by exactly six more
    // characters.
    ASSERT_EQ(name.size(), std::string("Sorrelkit-1.2.0-updater-").size() + 6);
    EXPECT_TRUE(name.starts_with("Sorrelkit-1.2.0-updater-"));
    // Only the owner may read, write or enter the folder: permission bits 0700.
    struct stat st;
    ASSERT_EQ(stat(a->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The kind comes from the file name, not its bytes: setup.exe holds a shell script that
// detect_installer_kind refuses, yet find_installer reports it as Nsis.
TEST(ZipUnpacking, FindsTheInstallerAndRefusesEscapingEntries) {
    TempDir dir;
    auto zip = make_zip({{"readme.txt", "r"}, {"sub/inner.exe", "x"}, {"setup.exe", "#!/bin/sh\n", true}});
    auto* data = reinterpret_cast<const std::uint8_t*>(zip.data());
    ASSERT_TRUE(unpack_zip({data, zip.size()}, dir.path()));
    EXPECT_EQ(read_file(dir / "sub/inner.exe"), "x");
    auto found = find_installer(dir.path());
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->first, dir / "setup.exe");
    EXPECT_EQ(found->second, InstallerKind::Nsis);
    // The third make_zip field marked setup.exe executable, and that bit must survive unpacking.
    struct stat st;
    ASSERT_EQ(stat((dir / "setup.exe").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    TempDir msi_dir;
    // With an .msi and an upper-case .EXE side by side, the package found is reported as Msi.
    auto msi_zip = make_zip({{"pkg.msi", "m"}, {"notes.EXE", "n"}});
    ASSERT_TRUE(unpack_zip({reinterpret_cast<const std::uint8_t*>(msi_zip.data()), msi_zip.size()}, msi_dir.path()));
    auto msi = find_installer(msi_dir.path());
    ASSERT_TRUE(msi);
    EXPECT_EQ(msi->second, InstallerKind::Msi);

    // A folder named like a program is no installer, whatever the listing order.
    TempDir empty_dir;
    // dir.exe becomes a folder through its inner file's path, and "pkg.msi/" is a folder entry
    // with no content.
    auto no_installer = make_zip({{"readme.txt", "r"}, {"dir.exe/inner.txt", "i"}, {"pkg.msi/", ""}});
    ASSERT_TRUE(unpack_zip({reinterpret_cast<const std::uint8_t*>(no_installer.data()), no_installer.size()},
                           empty_dir.path()));
    ASSERT_TRUE(std::filesystem::is_directory(empty_dir / "dir.exe"));
    auto none = find_installer(empty_dir.path());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "binary for the current target not found in the archive");
    TempDir beside_dir;
    // Folders named like programs sort both before and after setup.exe, so find_installer must
    // skip them rather than stop at the first matching name.
    auto beside = make_zip({{"a.exe/inner.txt", "i"}, {"setup.exe", "s"}, {"z.exe/inner.txt", "i"}});
    ASSERT_TRUE(unpack_zip({reinterpret_cast<const std::uint8_t*>(beside.data()), beside.size()}, beside_dir.path()));
    auto file = find_installer(beside_dir.path());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->first, beside_dir / "setup.exe");

    // Each name leaves the target through a parent step, an absolute path or a backslash
    // separator. The target is a subfolder so a file written one level up can be detected.
    // Unpacking must fail with an Archive error and leave both places untouched.
    for (const char* evil : {"../escape.exe", "/abs/escape.exe", "a/../../escape.exe", "..\\escape.exe"}) {
        TempDir outer;
        std::filesystem::create_directory(outer / "in");
        auto bad = make_zip({{evil, "e"}});
        auto r = unpack_zip({reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()}, outer / "in");
        ASSERT_FALSE(r) << evil;
        EXPECT_EQ(r.error().kind, UpdateError::Kind::Archive);
        EXPECT_FALSE(std::filesystem::exists(outer / "escape.exe"));
        EXPECT_TRUE(std::filesystem::is_empty(outer / "in")) << evil;
    }

    TempDir broken;
    // Cutting the first archive in half drops its tail, and unpack_zip must report an Archive
    // error for it.
    std::string damaged = zip.substr(0, zip.size() / 2);
    auto r = unpack_zip({reinterpret_cast<const std::uint8_t*>(damaged.data()), damaged.size()}, broken.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, UpdateError::Kind::Archive);
}

// write_new_file creates the file with the given permission bits and must refuse any name that is
// already taken.
TEST(NewFiles, WrittenOnlyWhereNothingIsYet) {
    TempDir dir;
    const std::string content = "MZ installer";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    ASSERT_TRUE(write_new_file(dir / "setup.exe", bytes, 0700));
    EXPECT_EQ(read_file(dir / "setup.exe"), content);
    struct stat st;
    ASSERT_EQ(stat((dir / "setup.exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Neither an existing file nor a link planted under the name is followed or replaced.
    write_file(dir / "elsewhere", "keep");
    std::filesystem::create_symlink(dir / "elsewhere", dir / "planted.exe");
    // The regular file and the symlink are both refused with the same OS error text. Afterwards
    // neither the file nor the link's target has changed.
    for (const char* name : {"setup.exe", "planted.exe"}) {
        auto again = write_new_file(dir / name, bytes, 0700);
        ASSERT_FALSE(again) << name;
        EXPECT_EQ(again.error().message, "File exists (os error 17)");
    }
    EXPECT_EQ(read_file(dir / "setup.exe"), content);
    EXPECT_EQ(read_file(dir / "elsewhere"), "keep");
}
