#pragma once
// The seam between the framework core and a window-system backend: what the
// core needs of a backend and what the two trade. The program does not include
// this: it hands a backend factory to the builder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/app/application.hpp"
#include "platform/app/webview_window.hpp"

namespace platform {

struct WindowInfo {
    std::string title;
    std::string url;
    int width = 0, height = 0;  // the web view's area, logical units
    int x = 0, y = 0;           // logical units
    bool visible = false;
    bool shows_menu = false;
    std::optional<RgbaImage> icon;
    std::filesystem::path data_directory;
    std::string user_agent;
};

// A change asked of a window that already exists (what it is built from is a
// WindowBuildRequest).
struct WindowChangeRequest {
    enum class Kind { SetTitle, Close, Hide, Show } kind;
    std::string text;
};

// Calls marked "main thread" are only made on the loop's thread: the core
// checks that before it calls them.
class Backend {
public:
    virtual ~Backend() = default;
    // Runs the event loop; on_ready is called once when it is ready. Returns the
    // loop's exit code, or raises again a panic the loop held.
    virtual int run(std::function<void()> on_ready) = 0;
    // Any thread: runs fn on the loop, in posting order; false once the loop has ended.
    virtual bool post(std::function<void()> fn) = 0;
    virtual bool on_main_thread() const = 0;
    // Any thread.
    virtual void exit(int code) = 0;
    // Runs fn as a loop callback: a panic is held and ends the loop.
    virtual void guarded(const std::function<void()>& fn) = 0;

    // Main thread.
    virtual Result<void> set_menu(const Menu& menu) = 0;
    // Main thread.
    virtual Result<void> build_window(WindowBuildRequest request) = 0;
    // Any thread.
    virtual bool has_window(const std::string& label) = 0;
    virtual std::vector<std::string> window_labels() = 0;
    virtual Result<void> window_request(const std::string& label, WindowChangeRequest request) = 0;
    // Main thread.
    virtual Result<WindowInfo> window_info(const std::string& label) = 0;
    virtual Result<void> window_eval(const std::string& label, const std::string& script) = 0;
    // Any thread: hides every shown window and waits until the loop has done it.
    virtual void hide_all_windows() = 0;
    // Any thread: shows again, as they were, the windows hide_all_windows hid.
    // A backend that hides nothing has nothing to restore.
    virtual void restore_windows() {}
};

}  // namespace platform
