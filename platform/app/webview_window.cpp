/*
 * WebViewWindow is a handle that names a window by its label and forwards each change, query and
 * script to the application's backend. The queries and eval first require the main thread and then
 * ask the backend for a snapshot of the window, while set_title, close, hide and show make no such
 * check here and go straight to window_request. WebViewWindowBuilder gathers a configuration,
 * scripts and handlers into one request, which build hands to the backend before returning a
 * handle for the label.
 */
#include "platform/app/webview_window.hpp"

#include "platform/app/app_shared.hpp"

namespace platform {

NewWindowAnswer NewWindowAnswer::create(WebViewWindow window) {
    // The window is moved into a shared_ptr that the answer carries alongside Kind::Create,
    // leaving the argument moved-from.
    return {Kind::Create, std::make_shared<WebViewWindow>(std::move(window))};
}

namespace {
Backend& backend_of(const ApplicationHandle& app) {
    auto& shared = app_shared(app);
    // A missing backend panics instead of returning an error, so every method below may assume one
    // exists.
    if (!shared.backend) panic("the application has no window system");
    return *shared.backend;
}
}  // namespace

Result<void> WebViewWindow::set_title(std::string title) const {
    // The title is moved into the request, and the window is named only by its label.
    return backend_of(app_).window_request(label_, {WindowChangeRequest::Kind::SetTitle, std::move(title)});
}
Result<void> WebViewWindow::close() const {
    return backend_of(app_).window_request(label_, {WindowChangeRequest::Kind::Close, {}});
}
Result<void> WebViewWindow::hide() const {
    return backend_of(app_).window_request(label_, {WindowChangeRequest::Kind::Hide, {}});
}
Result<void> WebViewWindow::show() const {
    return backend_of(app_).window_request(label_, {WindowChangeRequest::Kind::Show, {}});
}

// Lets a type holding a comma, such as std::pair<int, int>, pass as a single macro argument.
#define SINGLE_ARG(...) __VA_ARGS__
// Each query checks the main thread, takes one window_info snapshot by label and returns a single
// field of it, passing on either step's error unchanged; the stringified name labels the check, as
// in "WebViewWindow::title".
#define WINDOW_QUERY(type, name, expr)                                                   \
    Result<type> WebViewWindow::name() const {                                           \
        if (auto r = require_main_thread(app_shared(app_), "WebViewWindow::" #name); !r)        \
            return std::unexpected(r.error());                                           \
        auto info = backend_of(app_).window_info(label_);                                \
        if (!info) return std::unexpected(info.error());                                 \
        return expr;                                                                     \
    }
WINDOW_QUERY(std::string, title, info->title)
WINDOW_QUERY(std::string, url, info->url)
WINDOW_QUERY(SINGLE_ARG(std::pair<int, int>), inner_size, std::pair(info->width, info->height))
WINDOW_QUERY(SINGLE_ARG(std::pair<int, int>), outer_position, std::pair(info->x, info->y))
WINDOW_QUERY(bool, is_visible, info->visible)
WINDOW_QUERY(bool, shows_menu, info->shows_menu)
WINDOW_QUERY(std::optional<RgbaImage>, icon, info->icon)
WINDOW_QUERY(std::filesystem::path, data_directory, info->data_directory)
WINDOW_QUERY(std::string, user_agent, info->user_agent)
#undef WINDOW_QUERY

Result<void> WebViewWindow::eval(std::string script) const {
    // Both results are Result<void>, so a failed check is returned directly.
    if (auto r = require_main_thread(app_shared(app_), "WebViewWindow::eval"); !r) return r;
    return backend_of(app_).window_eval(label_, script);
}

WebViewWindowBuilder::WebViewWindowBuilder(ApplicationHandle app, std::string label, WindowAddress url)
    : app_(std::move(app)) {
    // The label is not checked here; only from_config refuses an empty one.
    request_.config.label = std::move(label);
    request_.config.url = std::move(url);
}

Result<WebViewWindowBuilder> WebViewWindowBuilder::from_config(ApplicationHandle app, const WindowConfiguration& config) {
    if (config.label.empty()) return fail("window labels must not be empty");
    WebViewWindowBuilder b(std::move(app), config.label, config.url);
    // The whole configuration replaces what the constructor set, including the same label and url.
    b.request_.config = config;
    // A position counts only when both coordinates are given; with just one, the value stays in
    // config but has_position is false.
    b.request_.has_position = config.x.has_value() && config.y.has_value();
    return b;
}

WebViewWindowBuilder& WebViewWindowBuilder::title(std::string t) { request_.config.title = std::move(t); return *this; }
WebViewWindowBuilder& WebViewWindowBuilder::inner_size(double w, double h) {
    request_.config.width = w;
    request_.config.height = h;
    return *this;
}
WebViewWindowBuilder& WebViewWindowBuilder::position(double x, double y) {
    request_.config.x = x;
    request_.config.y = y;
    // Calling position always marks a position as present, whatever from_config found.
    request_.has_position = true;
    return *this;
}
WebViewWindowBuilder& WebViewWindowBuilder::resizable(bool on) { request_.config.resizable = on; return *this; }
WebViewWindowBuilder& WebViewWindowBuilder::decorations(bool on) { request_.config.decorations = on; return *this; }
WebViewWindowBuilder& WebViewWindowBuilder::devtools(bool on) { request_.config.devtools = on; return *this; }
WebViewWindowBuilder& WebViewWindowBuilder::visible(bool on) { request_.config.visible = on; return *this; }
WebViewWindowBuilder& WebViewWindowBuilder::icon(RgbaImage image) { request_.icon = std::move(image); return *this; }
WebViewWindowBuilder& WebViewWindowBuilder::data_directory(std::filesystem::path dir) {
    request_.config.data_directory = std::move(dir);
    return *this;
}
WebViewWindowBuilder& WebViewWindowBuilder::user_agent(std::string ua) { request_.config.user_agent = std::move(ua); return *this; }
WebViewWindowBuilder& WebViewWindowBuilder::initialization_script(std::string source, bool all_frames) {
    // Each call appends one script, so scripts keep their call order.
    request_.scripts.push_back({std::move(source), all_frames});
    return *this;
}
WebViewWindowBuilder& WebViewWindowBuilder::on_navigation(NavigationHandler h) { request_.on_navigation = std::move(h); return *this; }
WebViewWindowBuilder& WebViewWindowBuilder::on_new_window(NewWindowHandler h) { request_.on_new_window = std::move(h); return *this; }
WebViewWindowBuilder& WebViewWindowBuilder::on_document_title_changed(DocumentTitleHandler h) {
    request_.on_title = std::move(h);
    return *this;
}
WebViewWindowBuilder& WebViewWindowBuilder::window_features(NewWindowFeatures f) {
    // Only the parts the features carry are applied, through position and inner_size so that
    // has_position is set just as those calls set it; the environment always replaces the
    // request's.
    if (f.has_position) position(f.x, f.y);
    if (f.has_size) inner_size(f.width, f.height);
    request_.environment = std::move(f.environment);
    return *this;
}

Result<WebViewWindow> WebViewWindowBuilder::build() {
    if (auto r = require_main_thread(app_shared(app_), "WebViewWindowBuilder::build"); !r) return std::unexpected(r.error());
    // The label is copied because request_ is moved into the backend next and the handle still
    // needs it. If the main-thread check fails, request_ is left untouched and build may be called
    // again.
    std::string label = request_.config.label;
    if (auto r = backend_of(app_).build_window(std::move(request_)); !r) return std::unexpected(r.error());
    return WebViewWindow(app_, std::move(label));
}

}  // namespace platform
