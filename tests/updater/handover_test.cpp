// Storing and starting the installer: a real hand-over in a child process, and
// the failures that must leave nothing behind.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/updater/updater.hpp"
#include "support.hpp"

using namespace platform;
using namespace platform::updater;
using namespace updater_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

extern char** environ;

namespace {

// Writes its arguments, one a line, to $HANDOVER_ARGV_FILE.
const std::string INSTALLER_SCRIPT =
    "#!/bin/sh\n"
    "{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$HANDOVER_ARGV_FILE.part\"\n"
    "mv \"$HANDOVER_ARGV_FILE.part\" \"$HANDOVER_ARGV_FILE\"\n";

// Splits text at each newline and drops the breaks, so "a\nb\n" gives {"a", "b"}; anything after
// the last newline is dropped, so "a\nb" gives only {"a"}. The installer script ends every line it
// writes with a newline, so all of its lines are kept.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// Each test gets its own TempDir, key and plain local server. /installer serves the offered bytes,
// and /latest.json serves a feed for version 1.2.0 whose single "windows-x86_64" entry points back
// at /installer, with a signature over those same bytes.
class Installers : public ::testing::Test {
protected:
    // What the server sends as the installer; each test sets it before any request.
    void offer(std::string bytes) {
        // The server's handlers read the offer on the server's threads, so both the write and the
        // read take the mutex.
        std::lock_guard lock(mutex_);
        installer_ = std::move(bytes);
    }
    std::string offered() {
        std::lock_guard lock(mutex_);
        return installer_;
    }

    // Downloads and installs `installer` in this process; only failures return.
    UpdateError install_here(bool* hook_saw_installer, bool hook_throws = false) {
        // Pointing TMPDIR at tmp puts the updater's work folder inside it, so a test can check
        // afterwards that tmp is empty; the variable is unset again once the call returns.
        setenv("TMPDIR", tmp.path().c_str(), 1);
        UpdateRecord r;
        r.app_name = "Sorrelkit";
        r.version = "1.2.0";
        r.download_url = *Url::parse(server->url("http", "/installer"));
        r.pubkey = key.pubkey_base64();
        // The signature is made over the bytes actually served, so verification passes and any
        // failure must come from a later step.
        r.signature = key.signature_base64(offered());
        r.args = {"/opt/sorrelkit/sorrelkit"};
        // The hook walks tmp for a regular file ending in .exe or .msi, so the flag is set only if
        // the installer was already stored when the hook ran.
        r.on_before_exit = [this, hook_saw_installer, hook_throws] {
            for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
                if (e.is_regular_file() && (e.path().extension() == ".exe" || e.path().extension() == ".msi"))
                    *hook_saw_installer = true;
            if (hook_throws) throw std::runtime_error("windows did not hide");
        };
        auto result = update_download_and_install(r, nullptr, nullptr);
        unsetenv("TMPDIR");
        // A return without error counts as a failure here, so it is turned into an Io error and
        // the function can still return an UpdateError.
        EXPECT_FALSE(result);
        return result ? UpdateError{UpdateError::Kind::Io, "returned without error"} : result.error();
    }

    TempDir tmp;
    SodiumKey key;

private:
    std::mutex mutex_;
    std::string installer_;

protected:
    // Declared after key, mutex_ and installer_, so those exist before the server starts and its
    // handlers can use them; members are destroyed in reverse order, so the server goes first.
    std::unique_ptr<LocalServer> server = LocalServer::plain([this](LocalServer& self) {
        self.http().Get("/installer", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(offered(), "application/octet-stream");
        });
        // The signature is computed per request from the current offer, so it always matches
        // whatever /installer is serving.
        self.http().Get("/latest.json", [this, &self](const httplib::Request&, httplib::Response& res) {
            std::string installer = offered();
            nlohmann::json feed = {{"version", "1.2.0"},
                                   {"platforms",
                                    {{"windows-x86_64",
                                      {{"url", self.url("http", "/installer")},
                                       {"signature", key.signature_base64(installer)}}}}}};
            res.set_content(feed.dump(), "application/json");
        });
    });
};

}  // namespace

// The child returns 2 to 5 on every path of its own, so exit status 0 can only mean the updater
// ended the process after starting the installer.
TEST_F(Installers, HandOverStartsTheScriptWithTheModeArgumentsAndExitsZero) {
    offer(make_zip({{"readme.txt", "read me"}, {"setup.exe", INSTALLER_SCRIPT, true}}));
    const fs::path argv_file = tmp / "argv.txt";
    const fs::path marker = tmp / "hook.txt";
    // The child gets its own temporary folder as TMPDIR, so the script's location can be checked
    // against it.
    TempDir child_tmp;

    // The environment is built from scratch, so the child sees only these variables, with PATH
    // limited to the system folders.
    std::vector<std::string> env_strings = {
        "HANDOVER_FEED_URL=" + server->url("http", "/latest.json"),
        "HANDOVER_PUBKEY=" + key.pubkey_base64(),
        "HANDOVER_HOOK_MARKER=" + marker.string(),
        "HANDOVER_ARGV_FILE=" + argv_file.string(),
        "TMPDIR=" + child_tmp.path().string(),
        "PATH=/usr/bin:/bin",
    };
    std::vector<char*> envp;
    // These pointers refer into env_strings, which must stay alive and unchanged until posix_spawn
    // has copied them.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = UPDATER_HANDOVER_CHILD;
    // A space and a double quote check that the child's own arguments reach the installer
    // unchanged.
    std::vector<std::string> args = {program, "--tab", "my file", "a\"q"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The installer outlives the program; it writes when it gets to it.
    for (auto until = std::chrono::steady_clock::now() + 60s;
         !fs::exists(argv_file) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    // Eight lines are expected: the script's own path ($0), then /P /UPDATE /R /ARGS, then the
    // child's three arguments without its program name.
    auto received = lines_of(read_file(argv_file));
    ASSERT_EQ(received.size(), 8u) << read_file(argv_file);
    const fs::path script = received[0];
    EXPECT_EQ(script.filename(), "setup.exe");
    // The script must sit in a folder directly under the child's TMPDIR, and that folder's name
    // must start with the app name and version followed by "-updater-".
    EXPECT_EQ(script.parent_path().parent_path(), child_tmp.path());
    EXPECT_TRUE(script.parent_path().filename().string().starts_with("Sorrelkit-1.2.0-updater-"));
    EXPECT_EQ(std::vector<std::string>(received.begin() + 1, received.end()),
              (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "--tab", "my file", "a\"q"}));

    // The hook ran after the installer had been stored; the work folder stays.
    auto hook_saw = lines_of(read_file(marker));
    // The marker listing names setup.exe, so the archive had been unpacked before the hook ran.
    EXPECT_NE(std::find(hook_saw.begin(), hook_saw.end(), "setup.exe"), hook_saw.end());
    EXPECT_TRUE(fs::exists(script));
}

// Cases: a blob starting with MZ that cannot be executed, the compound_file bytes served on their
// own, and a zip holding them as pkg.msi. Each must fail only when the installer is started, after
// it has been stored.
TEST_F(Installers, FailedStartRemovesTheWorkFolder) {
    const std::string compound_file = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 package";
    struct Case {
        std::string installer;
        std::string error;
    } cases[] = {
        {"MZ not really a program", "Exec format error (os error 8)"},
        // No msiexec here: the MSI road is tried and fails to start.
        {compound_file, "No such file or directory (os error 2)"},
        {make_zip({{"pkg.msi", compound_file}}), "No such file or directory (os error 2)"},
    };
    unsetenv("SYSTEMROOT");
    for (const auto& c : cases) {
        offer(c.installer);
        bool hook_saw_installer = false;
        // hook_saw_installer must be true, so the failure came after storing and after the hook,
        // yet tmp must still end up empty.
        auto error = install_here(&hook_saw_installer);
        EXPECT_EQ(update_error_display(error), c.error);
        EXPECT_EQ(error.kind, UpdateError::Kind::Io);
        EXPECT_TRUE(hook_saw_installer);
        EXPECT_TRUE(fs::is_empty(tmp.path()));
    }
}

// Each of these downloads is rejected before anything runs, so the hook must never be called.
TEST_F(Installers, UnusableDownloadsLeaveNothingBehind) {
    struct Case {
        std::string installer;
        std::string error;
    } cases[] = {
        {"#!/bin/sh\necho not an installer\n", "invalid updater binary format"},
        {make_zip({{"readme.txt", "r"}}), "binary for the current target not found in the archive"},
        {make_zip({{"../setup.exe", INSTALLER_SCRIPT, true}}), "archive entry `../setup.exe` lies outside"},
        {make_zip({{"setup.exe/run.sh", INSTALLER_SCRIPT, true}}), "binary for the current target not found"},
    };
    for (const auto& c : cases) {
        offer(c.installer);
        bool hook = false;
        auto error = install_here(&hook);
        // Only a prefix is compared, because the full message can carry more text after it, such
        // as the path that was refused.
        EXPECT_TRUE(update_error_display(error).starts_with(c.error)) << update_error_display(error);
        EXPECT_FALSE(hook);
        EXPECT_TRUE(fs::is_empty(tmp.path()));
    }
}

// With hook_throws set, the hook first records the stored installer and then throws; the exception
// must come back as a Callback error carrying its text.
TEST_F(Installers, FailingBeforeExitHookIsAnErrorAndLeavesNothing) {
    offer("MZ the installer");
    bool hook_saw_installer = false;
    auto error = install_here(&hook_saw_installer, true);
    EXPECT_EQ(error.kind, UpdateError::Kind::Callback);
    EXPECT_EQ(update_error_display(error), "the before-exit hook failed: windows did not hide");
    EXPECT_TRUE(hook_saw_installer);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}
