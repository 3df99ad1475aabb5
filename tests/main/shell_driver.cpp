// The shell with its context pointed at a test server, plus a probe plug-in
// that reports the windows on stdout and takes commands on stdin:
//   close <label> | hide <label> | eval <label> <script> | retitle <label> <title> | menu <id> | exit
//   block                  keeps the event loop busy until unblock
// and these, which run on the command thread and answer "DONE <command line> [result]":
//   cleanup [tag] | restore [tag]   the clean-up before exit and its undoing
//   unblock                lets the event loop go on
//   update-running         whether an update flow is under way: true or false
//   sync                   answered from the event loop once what was sent before has run there
//   key <title> <keys>     real key presses ("F5", "ctrl+r", "ctrl+F5") into the window of that title
//   xgeom <title>          that window's place and size as the X server has them (device pixels)
// It also reports the open message dialogs ("DIALOGS [...]"), the windows'
// menus ("MENUS [...]") and the print dialogs ("PRINTS [...]") whenever they change.
// Options after the address vary the context to reach failure roads, point
// the updater at a test feed and shorten the start-up check's delay and the
// download's idle limit.
// The probe also prints the page bridge's key of the run.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/app/app_shared.hpp"
#include "platform/app/backend.hpp"
#include "platform/app/entry.hpp"
#include "platform/app/webview_window.hpp"
#include "platform/gtk/backend.hpp"
#include "src/main/popup.hpp"
#include "src/main/shell.hpp"
#include "src/updates/flow.hpp"
#include "tests/main/gtk_probe.hpp"

// Last: its macros would clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

struct Options {
    std::string url;
    bool no_main = false;
    bool bad_icon = false;
    bool context_panic = false;
    bool panic_in_loop = false;
    bool insecure_endpoint = false;
    std::string fail_label;
    std::string feed;
    std::string pubkey;
    bool accept_invalid_certs = false;
    std::optional<std::chrono::milliseconds> startup_delay;
    std::optional<std::chrono::milliseconds> download_idle;
    std::optional<int> cleanup_wait_ms;
    bool stale_key = false;
};
Options options;
platform::AppShared* app_state = nullptr;
std::atomic<bool> blocked{false};

void emit(const std::string& line) {
    std::string l = line + "\n";
    platform::stderr_print("");  // keep the two streams flushed in order
    (void)!write(STDOUT_FILENO, l.data(), l.size());
}

bool read_line(std::string& line) {
    line.clear();
    char c;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n <= 0) return !line.empty();
        if (c == '\n') return true;
        line += c;
    }
}

nlohmann::json snapshot(const platform::ApplicationHandle& app) {
    nlohmann::json out = nlohmann::json::object();
    for (auto& w : app.webview_windows()) {
        nlohmann::json j;
        j["title"] = w.title().value_or("");
        j["url"] = w.url().value_or("");
        auto size = w.inner_size().value_or(std::pair(0, 0));
        j["width"] = size.first;
        j["height"] = size.second;
        auto pos = w.outer_position().value_or(std::pair(0, 0));
        j["x"] = pos.first;
        j["y"] = pos.second;
        j["visible"] = w.is_visible().value_or(false);
        j["menu"] = w.shows_menu().value_or(false);
        j["user_agent"] = w.user_agent().value_or("");
        j["data_directory"] = w.data_directory().value_or("").string();
        auto icon = w.icon().value_or(std::nullopt);
        j["icon_bytes"] = icon ? icon->bytes().size() : 0;
        j["icon_borrowed"] = icon ? icon->borrowed() : false;
        out[w.label()] = j;
    }
    return out;
}

// The driver's own connection to the X server, to look at and type into the
// windows from outside the toolkit.
class XProbe {
public:
    XProbe() : dpy_(XOpenDisplay(nullptr)) {}
    ~XProbe() {
        if (dpy_) XCloseDisplay(dpy_);
    }

    std::optional<Window> find(const std::string& title) {
        if (!dpy_) return std::nullopt;
        Window root = DefaultRootWindow(dpy_), parent, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy_, root, &root, &parent, &children, &n)) return std::nullopt;
        std::optional<Window> found;
        Atom name = XInternAtom(dpy_, "_NET_WM_NAME", False), utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
        for (unsigned i = 0; i < n && !found; ++i) {
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy_, children[i], name, 0, 1024, False, utf8, &type, &format, &count, &after,
                                   &data) == Success && data) {
                if (title == reinterpret_cast<char*>(data)) found = children[i];
                XFree(data);
            }
        }
        if (children) XFree(children);
        return found;
    }

    nlohmann::json geometry(Window w) {
        Window root, child;
        int x, y, rx, ry;
        unsigned width, height, border, depth;
        XGetGeometry(dpy_, w, &root, &x, &y, &width, &height, &border, &depth);
        XTranslateCoordinates(dpy_, w, root, 0, 0, &rx, &ry, &child);
        return {{"x", rx}, {"y", ry}, {"width", width}, {"height", height}};
    }

    // "ctrl+F5": modifiers held around the last key. False when XTest is missing.
    bool type(Window w, const std::string& keys) {
        using FakeKey = int (*)(Display*, unsigned, int, unsigned long);
        static auto fake = reinterpret_cast<FakeKey>(
            dlsym(dlopen("libXtst.so.6", RTLD_NOW | RTLD_GLOBAL), "XTestFakeKeyEvent"));
        if (!fake || !dpy_) return false;
        XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
        XSync(dpy_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::vector<unsigned> codes;
        for (std::size_t at = 0;;) {
            auto plus = keys.find('+', at);
            std::string name = keys.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
            if (name == "ctrl") name = "Control_L";
            codes.push_back(XKeysymToKeycode(dpy_, XStringToKeysym(name.c_str())));
            if (plus == std::string::npos) break;
            at = plus + 1;
        }
        for (auto c : codes) fake(dpy_, c, True, 0);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it) fake(dpy_, *it, False, 0);
        XSync(dpy_, False);
        return true;
    }

private:
    Display* dpy_;
};

// Hands everything to the real backend, except the window builds a test
// wants refused.
class DriverBackend : public platform::Backend {
public:
    explicit DriverBackend(std::unique_ptr<platform::Backend> inner) : inner_(std::move(inner)) {}
    int run(std::function<void()> on_ready) override { return inner_->run(std::move(on_ready)); }
    bool post(std::function<void()> fn) override { return inner_->post(std::move(fn)); }
    bool on_main_thread() const override { return inner_->on_main_thread(); }
    void exit(int code) override { inner_->exit(code); }
    void guarded(const std::function<void()>& fn) override { inner_->guarded(fn); }
    platform::Result<void> set_menu(const platform::Menu& menu) override { return inner_->set_menu(menu); }
    platform::Result<void> build_window(platform::WindowBuildRequest request) override {
        if (!options.fail_label.empty() && request.config.label == options.fail_label)
            return platform::fail("refused on purpose");
        return inner_->build_window(std::move(request));
    }
    bool has_window(const std::string& label) override { return inner_->has_window(label); }
    std::vector<std::string> window_labels() override { return inner_->window_labels(); }
    platform::Result<void> window_request(const std::string& label, platform::WindowChangeRequest request) override {
        return inner_->window_request(label, std::move(request));
    }
    platform::Result<platform::WindowInfo> window_info(const std::string& label) override {
        return inner_->window_info(label);
    }
    platform::Result<void> window_eval(const std::string& label, const std::string& script) override {
        return inner_->window_eval(label, script);
    }
    void hide_all_windows() override { inner_->hide_all_windows(); }
    void restore_windows() override { inner_->restore_windows(); }

private:
    std::unique_ptr<platform::Backend> inner_;
};

platform::BackendFactory driver_backend() {
    platform::gtk::Options gtk_options;
    if (options.cleanup_wait_ms) gtk_options.cleanup_wait = std::chrono::milliseconds(*options.cleanup_wait_ms);
    // Pages get a bridge script with a key other than the run's.
    if (options.stale_key) gtk_options.bridge_script_key = std::string(32, '0');
    return [real = platform::gtk::backend(gtk_options)](
               platform::AppShared& shared) -> platform::Result<std::unique_ptr<platform::Backend>> {
        app_state = &shared;
        auto inner = real(shared);
        if (!inner) return std::unexpected(inner.error());
        return std::unique_ptr<platform::Backend>(new DriverBackend(std::move(*inner)));
    };
}

class Probe : public platform::Plugin {
public:
    std::string name() const override { return "test-probe"; }
    platform::Result<void> initialize(const platform::ApplicationHandle& app, const nlohmann::json*) override {
        // Lets tests look for the key in whatever a page could get hold of.
        emit("BRIDGE_KEY " + platform::app_shared(app).bridge.key());
        if (options.panic_in_loop)
            std::thread([app] {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                app.post([] { platform::panic("raised on purpose in the loop"); });
            }).detach();
        std::thread([app] {
            std::string last, last_dialogs, last_menus, last_prints;
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                bool ok = app.post([app, &last, &last_dialogs, &last_menus, &last_prints] {
                    auto s = snapshot(app).dump();
                    if (s != last) emit("WINDOWS " + s);
                    last = s;
                    auto d = shelltest::dialog_snapshot().dump();
                    if (d != last_dialogs) emit("DIALOGS " + d);
                    last_dialogs = d;
                    auto m = shelltest::menu_snapshot().dump();
                    if (m != last_menus) emit("MENUS " + m);
                    last_menus = m;
                    auto p = shelltest::print_snapshot().dump();
                    if (p != last_prints) emit("PRINTS " + p);
                    last_prints = p;
                });
                if (!ok) return;
            }
        }).detach();
        std::thread([app] {
            std::string line;
            // Plain reads: a thread blocked inside stdio's stdin would hold its lock
            // and stall whoever flushes all streams (the hand-over does).
            while (read_line(line)) {
                auto sp = line.find(' ');
                std::string cmd = line.substr(0, sp);
                std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
                // These come from a thread of their own, as the update service's would.
                if (cmd == "cleanup") {
                    app.cleanup_before_exit();
                    emit("DONE " + line);
                    continue;
                }
                if (cmd == "restore") {
                    app.restore_windows();
                    emit("DONE " + line);
                    continue;
                }
                if (cmd == "update-running") {
                    emit("DONE " + line + (sorrelkit::UPDATE_CHECK_RUNNING ? " true" : " false"));
                    continue;
                }
                if (cmd == "sync") {
                    app.post([line] { emit("DONE " + line); });
                    continue;
                }
                if (cmd == "unblock") {
                    blocked = false;
                    emit("DONE " + line);
                    continue;
                }
                // Set here, not on the loop, so that an unblock sent next always finds it.
                if (cmd == "block") blocked = true;
                if (cmd == "key" || cmd == "xgeom") {
                    auto at = rest.rfind(' ');
                    std::string title = cmd == "key" ? rest.substr(0, at) : rest;
                    XProbe x;
                    auto w = x.find(title);
                    if (!w) emit("DONE " + line + " missing");
                    else if (cmd == "xgeom") emit("DONE " + line + " " + x.geometry(*w).dump());
                    else emit("DONE " + line + (x.type(*w, rest.substr(at + 1)) ? " typed" : " missing"));
                    continue;
                }
                app.post([app, cmd, rest] {
                    if (cmd == "exit") app.exit(0);
                    auto sp2 = rest.find(' ');
                    std::string label = rest.substr(0, sp2);
                    auto w = app.get_webview_window(label);
                    if (cmd == "close" && w) (void)w->close();
                    if (cmd == "hide" && w) (void)w->hide();
                    if (cmd == "eval" && w) (void)w->eval(rest.substr(sp2 + 1));
                    if (cmd == "retitle" && w) sorrelkit::popup_title_changed(*w, rest.substr(sp2 + 1));
                    if (cmd == "menu") app_state->dispatch_menu_event(platform::MenuEvent{rest});
                    if (cmd == "block")
                        while (blocked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                });
            }
        }).detach();
        return {};
    }
};

platform::ApplicationContext test_context(sorrelkit::EmbeddedAssets assets) {
    if (options.context_panic) platform::panic("context build failed on purpose");
    auto ctx = sorrelkit::load_context(std::move(assets));
    auto url = platform::url_parse(options.url);
    if (!url) platform::panic("bad test address");
    ctx.config.app_section.window_list.at(0).url = platform::WindowAddress::external(*url);
    ctx.config.build_section.frontend_address = platform::WindowAddress::external(*url);
    if (options.no_main) ctx.config.app_section.window_list.at(0).label = "other";
    auto& updater = ctx.config.plugins.at("updater");
    if (options.insecure_endpoint) updater["endpoints"] = nlohmann::json::array({"http://127.0.0.1:1/latest.json"});
    if (!options.feed.empty()) updater["endpoints"] = nlohmann::json::array({options.feed});
    if (!options.pubkey.empty()) updater["pubkey"] = options.pubkey;
    if (options.accept_invalid_certs) updater["dangerousAcceptInvalidCerts"] = true;
    if (options.bad_icon) ctx.default_window_icon->height = 31;
    return ctx;
}

}  // namespace

int main(int argc, char** argv) {
    platform::set_process_args(argc, argv);
    if (argc < 2) return 2;
    options.url = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--no-main") options.no_main = true;
        if (a == "--bad-icon") options.bad_icon = true;
        if (a == "--context-panic") options.context_panic = true;
        if (a == "--panic-in-loop") options.panic_in_loop = true;
        if (a == "--insecure-endpoint") options.insecure_endpoint = true;
        if (a == "--stale-key") options.stale_key = true;
        if (a == "--fail-popup" && i + 1 < argc) options.fail_label = argv[++i];
        if (a == "--feed" && i + 1 < argc) options.feed = argv[++i];
        if (a == "--pubkey" && i + 1 < argc) options.pubkey = argv[++i];
        if (a == "--accept-invalid-certs") options.accept_invalid_certs = true;
        if (a == "--startup-delay-ms" && i + 1 < argc) options.startup_delay = std::chrono::milliseconds(std::stoi(argv[++i]));
        if (a == "--download-idle-ms" && i + 1 < argc) options.download_idle = std::chrono::milliseconds(std::stoi(argv[++i]));
        if (a == "--cleanup-wait-ms" && i + 1 < argc) options.cleanup_wait_ms = std::stoi(argv[++i]);
    }
    sorrelkit::ShellOptions shell_options;
    if (options.startup_delay) shell_options.startup_check_delay = *options.startup_delay;
    if (options.download_idle) shell_options.download_idle_timeout = *options.download_idle;
    return platform::program_entry([shell_options] {
        sorrelkit::run_shell(
            test_context,
            [](platform::AppBuilder& b) {
                emit("PLUGINS " + nlohmann::json(b.plugin_names()).dump());
                b.backend(driver_backend());
                b.add_plugin(std::make_unique<Probe>());
            },
            shell_options);
    });
}
