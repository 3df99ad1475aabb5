#pragma once
// A window-system stand-in for tests of the layers above the backend: its
// event loop is a thread of its own, its windows are records, and it keeps
// every window request it was asked for.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/app/app_shared.hpp"
#include "platform/app/backend.hpp"

namespace testsupport {

class LoopBackend : public platform::Backend {
public:
    struct Window {
        std::string title;
        bool visible = true;
    };

    LoopBackend();
    ~LoopBackend() override;

    // Ends the loop: later posts are refused and their work dropped.
    void end();
    // Waits until everything posted so far has run.
    void drain();

    void add_window(const std::string& label, const std::string& title);
    std::vector<std::string> titles(const std::string& label);  // every title set, in order
    int hidden_count() const { return hidden_; }
    int restored_count() const { return restored_; }

    int run(std::function<void()>) override { return 0; }
    bool post(std::function<void()> fn) override;
    bool on_main_thread() const override { return std::this_thread::get_id() == loop_.get_id(); }
    void exit(int) override {}
    void guarded(const std::function<void()>& fn) override { fn(); }
    platform::Result<void> set_menu(const platform::Menu&) override { return {}; }
    platform::Result<void> build_window(platform::WindowBuildRequest) override { return platform::fail("no windows here"); }
    bool has_window(const std::string& label) override;
    std::vector<std::string> window_labels() override;
    platform::Result<void> window_request(const std::string& label, platform::WindowChangeRequest request) override;
    platform::Result<platform::WindowInfo> window_info(const std::string& label) override;
    platform::Result<void> window_eval(const std::string&, const std::string&) override { return {}; }
    void hide_all_windows() override;
    void restore_windows() override;

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool ended_ = false;
    bool stopping_ = false;
    int running_ = 0;
    std::map<std::string, Window> windows_;
    std::map<std::string, std::vector<std::string>> titles_;
    std::atomic<int> hidden_{0};
    std::atomic<int> restored_{0};
    std::thread loop_;
};

// An application over a LoopBackend, for code that takes an ApplicationHandle.
struct LoopApp {
    std::shared_ptr<platform::AppShared> shared = std::make_shared<platform::AppShared>();
    LoopBackend* backend = nullptr;

    LoopApp();
    platform::ApplicationHandle handle() const { return shared->handle(); }
};

}  // namespace testsupport
