#pragma once
// A native top-level window with one web view, both under one label.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app/application.hpp"
#include "platform/app/config.hpp"
#include "platform/app/url.hpp"

namespace platform {

struct BrowserEnvironment;  // the engine side of a pending new window, backend-defined

struct NewWindowFeatures {
    bool has_size = false;
    double width = 0, height = 0;
    bool has_position = false;
    double x = 0, y = 0;
    // The opener's web view and browser environment; a window built with these
    // features shares the opener's cookies, storage and web process.
    std::shared_ptr<BrowserEnvironment> environment;
};

class WebViewWindow;

struct NewWindowAnswer {
    enum class Kind { Allow, Create, Deny };
    Kind kind = Kind::Deny;
    std::shared_ptr<WebViewWindow> window;  // Create

    static NewWindowAnswer allow() { return {Kind::Allow, nullptr}; }
    static NewWindowAnswer deny() { return {Kind::Deny, nullptr}; }
    static NewWindowAnswer create(WebViewWindow window);
};

using NavigationHandler = std::function<bool(const Url&)>;
using NewWindowHandler = std::function<NewWindowAnswer(const Url&, NewWindowFeatures)>;
using DocumentTitleHandler = std::function<void(WebViewWindow, std::string)>;

struct InitScript {
    std::string source;
    bool all_frames = true;
};

class WebViewWindow {
public:
    WebViewWindow(ApplicationHandle app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}

    const std::string& label() const { return label_; }
    const ApplicationHandle& app() const { return app_; }

    // Requests posted to the event loop from any thread; they fail once the
    // window or the loop is gone.
    Result<void> set_title(std::string title) const;
    Result<void> close() const;
    Result<void> hide() const;
    Result<void> show() const;

    // Queries; main thread only.
    Result<std::string> title() const;
    Result<std::string> url() const;
    Result<std::pair<int, int>> inner_size() const;
    Result<std::pair<int, int>> outer_position() const;
    Result<bool> is_visible() const;
    // Whether the application-wide menu bar is on the window.
    Result<bool> shows_menu() const;
    Result<std::optional<RgbaImage>> icon() const;
    Result<std::filesystem::path> data_directory() const;
    Result<std::string> user_agent() const;
    // Runs a script in the top document; main thread only, result ignored.
    Result<void> eval(std::string script) const;

private:
    ApplicationHandle app_;
    std::string label_;
};

// Everything a window is built from; a builder fills it step by step.
struct WindowBuildRequest {
    WindowConfiguration config;
    std::vector<InitScript> scripts;
    std::optional<RgbaImage> icon;
    NavigationHandler on_navigation;
    NewWindowHandler on_new_window;
    DocumentTitleHandler on_title;
    std::shared_ptr<BrowserEnvironment> environment;
    bool has_position = false;
};

class WebViewWindowBuilder {
public:
    WebViewWindowBuilder(ApplicationHandle app, std::string label, WindowAddress url);
    // Takes the window and web-view settings of a configuration entry.
    static Result<WebViewWindowBuilder> from_config(ApplicationHandle app, const WindowConfiguration& config);

    WebViewWindowBuilder& title(std::string title);
    WebViewWindowBuilder& inner_size(double width, double height);
    WebViewWindowBuilder& position(double x, double y);
    WebViewWindowBuilder& resizable(bool on);
    WebViewWindowBuilder& decorations(bool on);
    WebViewWindowBuilder& devtools(bool on);
    WebViewWindowBuilder& visible(bool on);
    WebViewWindowBuilder& icon(RgbaImage image);
    WebViewWindowBuilder& data_directory(std::filesystem::path dir);
    // Replaces the engine's whole user-agent string.
    WebViewWindowBuilder& user_agent(std::string ua);
    // Runs at the creation of every document, before the page's scripts, after
    // the framework's own scripts, in the order added.
    WebViewWindowBuilder& initialization_script(std::string source, bool all_frames = true);
    WebViewWindowBuilder& on_navigation(NavigationHandler handler);
    WebViewWindowBuilder& on_new_window(NewWindowHandler handler);
    WebViewWindowBuilder& on_document_title_changed(DocumentTitleHandler handler);
    // Position (when requested) before size (when requested), then the opener's
    // browser environment.
    WebViewWindowBuilder& window_features(NewWindowFeatures features);

    // Creates the native window and its web view and loads the start address
    // (a window that starts at exactly "about:blank" is not navigated). Main thread.
    Result<WebViewWindow> build();

private:
    ApplicationHandle app_;
    WindowBuildRequest request_;
};

}  // namespace platform
