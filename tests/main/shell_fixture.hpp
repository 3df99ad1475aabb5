#pragma once
// Runs the shell driver against a local server and follows its windows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/web_server.hpp"

namespace shelltest {

using namespace std::chrono_literals;

inline constexpr const char* USER_AGENT = "SorrelkitDesktop/0.1.2 Windows";

// How long a test waits for anything the client does: a window, a page, a
// report, a line, an exit. It only bounds a failure; on a busy machine a page
// takes many times what it takes on a quiet one. The ctest TIMEOUT of these
// tests stays above the sum of a test's waits.
inline constexpr std::chrono::milliseconds WAIT = 90s;

using testsupport::TempDir;

struct Shell {
    std::unique_ptr<testsupport::ChildProcess> process;

    Shell(const std::string& url, const std::filesystem::path& data_home, std::vector<std::string> extra = {},
          std::map<std::string, std::optional<std::string>> env = {}) {
        std::vector<std::string> args{url};
        args.insert(args.end(), extra.begin(), extra.end());
        env.try_emplace("XDG_DATA_HOME", data_home.string());
        process = std::make_unique<testsupport::ChildProcess>(SHELL_DRIVER_PATH, args, env);
    }

    // The latest window snapshot that satisfies pred.
    std::optional<nlohmann::json> wait_windows(const std::function<bool(const nlohmann::json&)>& pred,
                                               std::chrono::milliseconds timeout = WAIT) {
        auto line = process->wait_for_line(
            [&](const std::string& l) { return l.starts_with("WINDOWS ") && pred(nlohmann::json::parse(l.substr(8))); },
            timeout);
        if (!line) return std::nullopt;
        return nlohmann::json::parse(line->substr(8));
    }

    int exit_code(std::chrono::milliseconds timeout = WAIT) { return process->wait_exit(timeout).value_or(-1); }

    // Standard error and standard output are read apart: a line may come a little after a later stdout line.
    bool wait_stderr(const std::string& text, std::chrono::milliseconds timeout = WAIT) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (process->stderr_text().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    // Sends a command the driver answers on its command thread; returns what
    // follows "DONE <command>" in the answer to this sending (a command sent
    // again gets an answer of its own).
    std::optional<std::string> command(const std::string& line, std::chrono::milliseconds timeout = WAIT) {
        const auto from = process->line_count();
        process->send_line(line);
        std::string done = "DONE " + line;
        auto answer = process->wait_for_line(
            [&](const std::string& l) { return l == done || l.starts_with(done + " "); }, timeout, from);
        if (!answer) return std::nullopt;
        return answer->size() > done.size() ? answer->substr(done.size() + 1) : "";
    }
};

// An X screen of the test's own: input and focus there belong to the test
// alone, and its size can hold what the test needs.
struct PrivateDisplay {
    std::unique_ptr<testsupport::ChildProcess> server;
    std::string name;  // ":N", empty when it did not start

    explicit PrivateDisplay(const std::string& size = "1920x1080") {
        server = std::make_unique<testsupport::ChildProcess>(
            "/usr/bin/Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp"});
        if (auto number = server->wait_for_line([](const std::string& l) { return !l.empty(); }, WAIT))
            name = ":" + *number;
    }
};

inline nlohmann::json report(const testsupport::SeenRequest& r) { return nlohmann::json::parse(r.params.at("r")); }

// The shell on the web client's /chart page, with a server of the web
// client's host and one of another host for its pages to go to.
struct TwoHostTest : ::testing::Test {
    testsupport::WebServer local;                   // the web client's host
    testsupport::WebServer remote{0, "127.0.0.2"};  // any other host
    TempDir home;
    std::unique_ptr<Shell> shell;

    void start(const std::string& chart, std::vector<std::string> options = {}) {
        local.page("/chart", chart);
        shell = std::make_unique<Shell>(local.url("/chart"), home.path(), options);
    }
    void eval(const std::string& label, const std::string& js) { shell->process->send_line("eval " + label + " " + js); }
    // What a page reported under that name.
    nlohmann::json wait_report(testsupport::WebServer& server, const std::string& name) {
        auto r = server.wait_for("/report/" + name, WAIT);
        EXPECT_TRUE(r) << name << "\n" << shell->process->stderr_text();
        return r ? report(*r) : nlohmann::json();
    }
};

// The page-side helper every test page starts with.
inline constexpr const char* REPORT_JS =
    "function report(name, obj) { return fetch('/report/' + name + '?r=' + encodeURIComponent(JSON.stringify(obj))); } ";

// What a call of load_quotes through a bridge's invoke comes to within ms
// milliseconds: "value", the error it was refused with, or "none" for no answer.
inline constexpr const char* ANSWER_WITHIN_JS =
    "function answerWithin(invoke, ms) { return Promise.race([invoke('load_quotes', {}).then(() => 'value', (e) => e), "
    "new Promise((resolve) => setTimeout(() => resolve('none'), ms))]); } ";

}  // namespace shelltest
