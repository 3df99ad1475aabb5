// The client as `cmake --install` lays it out, run from a tree moved after
// installing, and the program copied without the rest of its tree.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "config/context.hpp"
#include "tests/main/shell_fixture.hpp"

using namespace shelltest;
namespace fs = std::filesystem;

namespace {

int built_in_port() {
    std::string url = SORRELKIT_WEB_CLIENT_URL;  // http://127.0.0.1:PORT/chart
    return std::stoi(url.substr(url.rfind(':') + 1));
}

std::string text_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Reports what the page has of the bridge, then keeps its window open until
// the test lets it close.
const std::string CHART = std::string("<!doctype html><html><head><script>") + REPORT_JS + R"js(
  const bridge = window.__NATIVE_BRIDGE__;
  const out = {bridge: typeof bridge === "object" && bridge !== null};
  out.alert = alert("行情提醒") === undefined;
  out.own = !String(alert).includes("[native code]");
  const leave = () => fetch("/leave").then((r) => r.text())
                        .then((t) => t === "now" ? window.close() : setTimeout(leave, 200));
  (out.bridge ? bridge.invoke("load_quotes", {}).then(() => "value", (e) => e) : Promise.resolve(null))
    .then((answer) => { out.answer = answer; return report("bridge", out); })
    .then(leave);
)js" + "</script></head><body>chart</body></html>";

// The client started from program against the built-in web-client address.
struct Client {
    testsupport::WebServer server{built_in_port()};
    TempDir home;
    std::unique_ptr<testsupport::ChildProcess> process;

    explicit Client(const fs::path& program) {
        server.page("/chart", CHART);
        process = std::make_unique<testsupport::ChildProcess>(
            program.string(), std::vector<std::string>{}, std::map<std::string, std::optional<std::string>>{
                                                              {"XDG_DATA_HOME", home.path().string()}});
    }
    nlohmann::json page_report() {
        auto r = server.wait_for("/report/bridge", 90s);
        EXPECT_TRUE(r) << process->stderr_text();
        return r ? report(*r) : nlohmann::json();
    }
    int close() {
        server.page("/leave", "now");
        return process->wait_exit(60s).value_or(-1);
    }
};

// Every process below root, found through their parents.
std::vector<pid_t> descendants(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    for (auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = text_of(entry.path() / "stat");  // pid (comm) state ppid ...
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        pid_t parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2)
            children.emplace(parent, std::stoi(name));
    }
    std::vector<pid_t> found{root};
    for (std::size_t i = 0; i < found.size(); ++i)
        for (auto [it, end] = children.equal_range(found[i]); it != end; ++it) found.push_back(it->second);
    found.erase(found.begin());
    return found;
}

// A file as the kernel knows it: the same in every mount namespace, where a
// path is not (the engine's sandbox inside a chroot shows the chroot's own
// path before it).
struct FileId {
    unsigned major = 0, minor = 0;
    unsigned long inode = 0;
    auto operator<=>(const FileId&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const FileId& id) {
        return out << std::hex << id.major << ':' << id.minor << std::dec << ' ' << id.inode;
    }
};

FileId id_of(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    return {::major(st.st_dev), ::minor(st.st_dev), st.st_ino};
}

// The files named file_name that the processes below root have mapped.
std::set<FileId> mapped(pid_t root, const std::string& file_name) {
    std::set<FileId> files;
    for (pid_t pid : descendants(root)) {
        std::istringstream maps(text_of("/proc/" + std::to_string(pid) + "/maps"));
        // address perms offset major:minor inode path
        for (std::string line; std::getline(maps, line);) {
            std::istringstream fields(line);
            std::string address, perms, offset, path;
            FileId id;
            char colon = 0;
            fields >> address >> perms >> offset >> std::hex >> id.major >> colon >> id.minor >> std::dec >> id.inode;
            std::getline(fields >> std::ws, path);
            if (fields.fail() || colon != ':' || id.inode == 0) continue;
            if (fs::path(path).filename() == file_name) files.insert(id);
        }
    }
    return files;
}

std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> files;
    for (auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.insert(entry.path().lexically_relative(root).string());
    return files;
}

std::map<std::string, std::string> desktop_entry(const fs::path& file) {
    std::map<std::string, std::string> keys;
    std::istringstream in(text_of(file));
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    return keys;
}

std::pair<int, int> png_size(const fs::path& file) {
    std::string png = text_of(file);
    if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
    auto be32 = [&](std::size_t at) {
        int v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(png[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

const fs::path BINDIR = INSTALL_BINDIR;
const fs::path EXTENSION_DIR = EXTENSION_INSTALL_DIR;
const std::string MODULE = MODULE_FILE_NAME;
const std::string ID(sorrelkit::APP_IDENTIFIER);
const fs::path PROGRAM = BINDIR / std::string(sorrelkit::MAIN_BINARY_NAME);

}  // namespace

TEST(InstalledClient, InstallsAWorkingClientThatKeepsItsBridgeWhenMoved) {
    TempDir tmp;
    const fs::path prefix = fs::canonical(tmp.path()) / "installed";
    testsupport::ChildProcess install(CMAKE_COMMAND_PATH, {"--install", BUILD_DIR, "--prefix", prefix.string()},
                                         {{"DESTDIR", std::nullopt}});
    ASSERT_EQ(install.wait_exit(120s), 0) << install.stdout_text() << install.stderr_text();

    // The program, the module in a folder of its own, the desktop entry and
    // its icons; no test.
    const fs::path data = INSTALL_DATADIR;
    const fs::path entry = data / "applications" / (ID + ".desktop");
    const std::map<std::string, int> icons{{"32x32", 32}, {"128x128", 128}, {"128x128@2", 256}};
    std::set<std::string> expected{PROGRAM.string(), (EXTENSION_DIR / MODULE).string(), entry.string()};
    for (auto& [folder, size] : icons) {
        fs::path icon = data / "icons" / "hicolor" / folder / "apps" / (ID + ".png");
        expected.insert(icon.string());
        EXPECT_EQ(png_size(prefix / icon), std::make_pair(size, size)) << icon;
    }
    EXPECT_EQ(files_below(prefix), expected);

    // The entry's name is the application id a Wayland compositor matches
    // the window with.
    auto keys = desktop_entry(prefix / entry);
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], sorrelkit::APP_TITLE);
    EXPECT_EQ(keys["Icon"], ID);
    EXPECT_EQ(keys["Exec"], (prefix / PROGRAM).string());
    const std::string validator = "/usr/bin/desktop-file-validate";
    if (!fs::exists(validator)) {
        ADD_FAILURE() << validator << " is missing: install desktop-file-utils (scripts/install-deps.sh --tests)";
    } else {
        testsupport::ChildProcess validate(validator, {(prefix / entry).string()});
        EXPECT_EQ(validate.wait_exit(60s), 0);
        EXPECT_EQ(validate.stdout_text() + validate.stderr_text(), "");
    }

    // Moved after installing, the tree holds the only module the program can
    // use, wherever it was built.
    const fs::path moved = prefix.parent_path() / "moved";
    fs::rename(prefix, moved);
    Client client(moved / PROGRAM);
    EXPECT_EQ(client.page_report(), (nlohmann::json{
                                        {"bridge", true},
                                        {"alert", true},
                                        {"own", true},
                                        {"answer", "Command load_quotes not found"},
                                    }));
    EXPECT_EQ(mapped(client.process->pid(), MODULE), std::set<FileId>{id_of(moved / EXTENSION_DIR / MODULE)});
    EXPECT_EQ(client.close(), 0) << client.process->stderr_text();
    EXPECT_EQ(client.process->stderr_text().find("page bridge"), std::string::npos) << client.process->stderr_text();
}

TEST(InstalledClient, ProgramWithoutItsTreeSaysWhereItLookedAndItsPagesHaveNoBridge) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path()) / "alone";
    fs::create_directories(root / BINDIR);
    fs::copy_file(SORRELKIT_PATH, root / PROGRAM);

    Client client(root / PROGRAM);
    EXPECT_EQ(client.page_report()["bridge"], false);
    EXPECT_EQ(client.close(), 0) << client.process->stderr_text();
    std::string warning =
        "page bridge: its web-process extension is missing from " + (root / EXTENSION_DIR).string() + "\n";
    EXPECT_NE(client.process->stderr_text().find(warning), std::string::npos) << client.process->stderr_text();
}
