// The shell with its context pointed at a test server, plus a probe plug-in
// that reports the windows on stdout and takes commands on stdin:
//   close <label> | eval <label> <script> | retitle <label> <title> | menu <id> | exit
// and reports the open message dialogs ("DIALOGS [...]") and the windows'
// menus ("MENUS [...]") whenever they change.
// Options after the address vary the context to reach failure roads, point
// the updater at a test feed and shorten the start-up check's delay.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/app/backend.hpp"
#include "platform/app/entry.hpp"
#include "platform/app/testing.hpp"
#include "platform/app/webview_window.hpp"
#include "src/main/popup.hpp"
#include "src/main/shell.hpp"
#include "tests/main/gtk_probe.hpp"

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
};
Options options;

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

class Probe : public platform::Plugin {
public:
    std::string name() const override { return "test-probe"; }
    platform::Result<void> initialize(const platform::ApplicationHandle& app, const nlohmann::json*) override {
        if (options.panic_in_loop)
            std::thread([app] {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                app.post([] { platform::panic("raised on purpose in the loop"); });
            }).detach();
        std::thread([app] {
            std::string last, last_dialogs, last_menus;
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                bool ok = app.post([app, &last, &last_dialogs, &last_menus] {
                    auto s = snapshot(app).dump();
                    if (s != last) emit("WINDOWS " + s);
                    last = s;
                    auto d = shelltest::dialog_snapshot().dump();
                    if (d != last_dialogs) emit("DIALOGS " + d);
                    last_dialogs = d;
                    auto m = shelltest::menu_snapshot().dump();
                    if (m != last_menus) emit("MENUS " + m);
                    last_menus = m;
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
                app.post([app, cmd, rest] {
                    if (cmd == "exit") app.exit(0);
                    auto sp2 = rest.find(' ');
                    std::string label = rest.substr(0, sp2);
                    auto w = app.get_webview_window(label);
                    if (cmd == "close" && w) (void)w->close();
                    if (cmd == "eval" && w) (void)w->eval(rest.substr(sp2 + 1));
                    if (cmd == "retitle" && w) sorrelkit::popup_title_changed(*w, rest.substr(sp2 + 1));
                    if (cmd == "menu")
                        for (auto& l : app.shared()->menu_listeners) l(app, platform::MenuEvent{rest});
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
        if (a == "--fail-popup" && i + 1 < argc) options.fail_label = argv[++i];
        if (a == "--feed" && i + 1 < argc) options.feed = argv[++i];
        if (a == "--pubkey" && i + 1 < argc) options.pubkey = argv[++i];
        if (a == "--accept-invalid-certs") options.accept_invalid_certs = true;
        if (a == "--startup-delay-ms" && i + 1 < argc) options.startup_delay = std::chrono::milliseconds(std::stoi(argv[++i]));
    }
    if (!options.fail_label.empty())
        platform::testing::set_window_build_fault([](const platform::WindowSpec& spec) -> std::optional<std::string> {
            if (spec.config.label == options.fail_label) return "refused on purpose";
            return std::nullopt;
        });
    sorrelkit::ShellOptions shell_options;
    if (options.startup_delay) shell_options.startup_check_delay = *options.startup_delay;
    return platform::program_entry([shell_options] {
        sorrelkit::run_shell(
            test_context,
            [](platform::AppBuilder& b) {
                emit("PLUGINS " + nlohmann::json(b.plugin_names()).dump());
                b.add_plugin(std::make_unique<Probe>());
            },
            shell_options);
    });
}
