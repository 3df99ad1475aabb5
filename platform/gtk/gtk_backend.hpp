#pragma once
// The GTK backend's own types, shared by its files and nothing else.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/app/backend.hpp"
#include "platform/gtk/backend.hpp"

// Captureless lambdas as signal handlers; variadic so commas inside them are fine.
#define LAMBDA_CALLBACK(...) reinterpret_cast<GCallback>(__VA_ARGS__)

namespace platform {

// A window asked for by a page: the view the engine made for it, which waits
// here until a window takes it over, and the opener's profile. It holds no
// reference to the opener, so the opener's page ends with the opener's window.
struct BrowserEnvironment {
    WebKitWebView* pending = nullptr;         // one reference, until taken
    WebKitNetworkSession* session = nullptr;  // one reference
    std::filesystem::path data_directory;
    ~BrowserEnvironment();
};

namespace gtk {

class GtkBackend;

// What a web view is set up with, the same way for every window.
struct PageSetup {
    std::optional<std::string> user_agent;
    bool devtools = false;
    bool javascript = true;
    std::vector<InitScript> scripts;  // the window's own; the plug-ins' come first
};

// A window and its web view. Owned by the registry on the main thread; freed
// when the window is destroyed, once nothing of the view points at it.
struct NativeWindow {
    GtkBackend* backend = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
    GtkWidget* menubar = nullptr;
    WebKitWebView* view = nullptr;  // one reference of the record's own, besides the box's
    PageSetup page;
    std::optional<RgbaImage> icon;
    std::filesystem::path data_directory;
    std::optional<std::pair<int, int>> position;  // applied whenever the window is mapped
    // Shared so that a request raised while the window goes away keeps them alive.
    std::shared_ptr<NavigationHandler> on_navigation;
    std::shared_ptr<NewWindowHandler> on_new_window;
    std::shared_ptr<DocumentTitleHandler> on_title;
};

// A page's new-window request between the engine's `create` and `ready-to-show`.
struct PendingPopup {
    GtkBackend* backend = nullptr;
    std::shared_ptr<NewWindowHandler> handler;  // the opener's
    std::shared_ptr<BrowserEnvironment> environment;
    std::string url;
    // The geometry the page asked for, read before the engine adds its own guesses.
    std::optional<GdkRectangle> requested;
};

class GtkBackend final : public Backend {
public:
    GtkBackend(AppShared& shared, GtkApplication* app, Options options);

    // loop.cpp
    int run(std::function<void()> on_ready) override;
    bool post(std::function<void()> fn) override;
    bool on_main_thread() const override;
    void exit(int code) override;
    void guarded(const std::function<void()>& fn) override;

    // menu.cpp
    Result<void> set_menu(const Menu& menu) override;
    void show_menu(NativeWindow& w);
    int menubar_height(NativeWindow& w);

    // window.cpp
    Result<void> build_window(WindowBuildRequest request) override;
    bool has_window(const std::string& label) override;
    std::vector<std::string> window_labels() override;
    Result<void> window_request(const std::string& label, WindowChangeRequest request) override;
    Result<WindowInfo> window_info(const std::string& label) override;
    Result<void> window_eval(const std::string& label, const std::string& script) override;
    void hide_all_windows() override;
    void restore_windows() override;

    // web_view.cpp. Every web view, the main window's and each popup's, is
    // made by create_web_view; it owns one reference to what it returns.
    WebKitWebView* create_web_view(const PageSetup& page, WebKitNetworkSession* session, WebKitWebView* related);
    // Replaces the view's settings and scripts.
    void apply_page_setup(WebKitWebView* view, const PageSetup& page);
    WebKitNetworkSession* session_for(const WindowConfiguration& cfg, std::filesystem::path& resolved);
    // Ties the view's signals to its window record; disconnect_view undoes all of it.
    void connect_view(NativeWindow& w);
    void disconnect_view(NativeWindow& w);

    // popup.cpp
    GtkWidget* on_create(NativeWindow& opener, WebKitWebView* opener_view, WebKitNavigationAction* action);
    void on_ready_to_show(PendingPopup& popup);

    AppShared& shared_;
    GtkApplication* app_;
    Options options_;
    std::thread::id main_thread_;
    std::function<void()> on_ready_;
    std::exception_ptr held_;
    std::optional<int> exit_code_;

    std::mutex mutex_;  // guards ended_ and labels_
    bool ended_ = false;
    std::set<std::string> labels_;

    // Main thread only from here on.
    std::map<std::string, std::unique_ptr<NativeWindow>> windows_;
    // The windows hide_all_windows hid, with where they stood.
    std::map<std::string, std::optional<std::pair<int, int>>> hidden_;
    GMenu* menu_model_ = nullptr;
    unsigned action_counter_ = 0;
    std::map<std::filesystem::path, WebKitNetworkSession*> sessions_;

private:
    GMenu* menu_model(const Submenu& sub);
};

// x11.cpp: what GTK 4 leaves to the window system. Positions are logical
// units; nothing happens (or nullopt) off X11.
void apply_x11_icon(GtkWidget* window, const RgbaImage& icon);
void apply_x11_position(GtkWidget* window, int x, int y);
std::optional<std::pair<int, int>> x11_position(GtkWidget* window);

}  // namespace gtk
}  // namespace platform
