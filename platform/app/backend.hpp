#pragma once
// What the framework core needs of a window-system backend. Exactly one
// backend is linked into a program; it defines make_backend.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/app/application.hpp"
#include "platform/app/webview_window.hpp"

namespace platform {

struct WindowInfo {
    std::string title;
    std::string url;
    int width = 0, height = 0;  // the web view's area
    int x = 0, y = 0;
    bool visible = false;
    bool shows_menu = false;
    std::optional<RgbaImage> icon;
    std::filesystem::path data_directory;
    std::string user_agent;
};

struct WindowRequest {
    enum class Kind { SetTitle, Close, Hide, Show } kind;
    std::string text;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Runs the event loop; on_ready is called once when it is ready. Returns the
    // loop's exit code, or raises again a panic the loop held.
    virtual int run(std::function<void()> on_ready) = 0;
    virtual bool post(std::function<void()> fn) = 0;
    virtual bool on_main_thread() const = 0;
    virtual void exit(int code) = 0;
    // Runs fn as a loop callback: a panic is held and ends the loop.
    virtual void guarded(const std::function<void()>& fn) = 0;

    virtual Result<void> set_menu(const Menu& menu) = 0;
    virtual Result<void> build_window(WindowSpec spec) = 0;
    virtual bool has_window(const std::string& label) = 0;
    virtual std::vector<std::string> window_labels() = 0;
    virtual Result<void> window_request(const std::string& label, WindowRequest request) = 0;
    virtual Result<WindowInfo> window_info(const std::string& label) = 0;
    virtual Result<void> window_eval(const std::string& label, const std::string& script) = 0;
    virtual void hide_all_windows() = 0;
};

struct AppShared : std::enable_shared_from_this<AppShared> {
    ApplicationContext context;
    std::vector<std::string> args;
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::unique_ptr<Backend> backend;
    std::vector<MenuListener> menu_listeners;  // main thread

    std::mutex states_mutex;
    std::map<std::type_index, std::shared_ptr<void>> states;

    ApplicationHandle handle() { return ApplicationHandle(shared_from_this()); }
};

// Defined by the linked backend. Fails when the window system cannot be reached.
Result<std::unique_ptr<Backend>> make_backend(AppShared& shared);

}  // namespace platform
