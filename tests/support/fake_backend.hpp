#pragma once
// A window-system backend for the core's tests: no windows, no display. The
// thread that makes it is its main thread; posted work waits for run_posted().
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

class FakeBackend : public platform::Backend {
public:
    struct Window {
        platform::WindowBuildRequest build;
        bool visible = true;
        bool hidden_by_cleanup = false;
    };

    // What run() does between on_ready and returning its code.
    std::function<void()> while_running;
    int exit_code = 0;

    int run(std::function<void()> on_ready) override;
    bool post(std::function<void()> fn) override;
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    void exit(int code) override { exit_code = code; }
    void guarded(const std::function<void()>& fn) override { fn(); }

    platform::Result<void> set_menu(const platform::Menu& menu) override;
    platform::Result<void> build_window(platform::WindowBuildRequest build) override;
    bool has_window(const std::string& label) override;
    std::vector<std::string> window_labels() override;
    platform::Result<void> window_request(const std::string& label, platform::WindowChangeRequest request) override;
    platform::Result<platform::WindowInfo> window_info(const std::string& label) override;
    platform::Result<void> window_eval(const std::string& label, const std::string& script) override;
    void hide_all_windows() override;
    void restore_windows() override;

    // Runs what was posted, in order; main thread.
    void run_posted();

    std::vector<platform::Menu> menus;  // every menu set, in order
    std::map<std::string, Window> windows;  // under the lock while other threads may run
    std::vector<std::string> evaluated;

private:
    std::thread::id main_thread_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
};

// A core with the fake as its backend, as the builder would make it.
struct FakeApp {
    std::shared_ptr<platform::AppShared> shared = std::make_shared<platform::AppShared>();
    FakeBackend* backend;

    FakeApp() {
        auto b = std::make_unique<FakeBackend>();
        backend = b.get();
        shared->backend = std::move(b);
    }
    platform::ApplicationHandle handle() { return shared->handle(); }
};

}  // namespace testsupport
