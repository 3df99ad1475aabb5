/*
 * Opens each window a page asks for as a new shell window with the same user agent, init script
 * and handlers, so a popup opened from a popup is handled alike. new_window_handler wraps
 * create_popup_window in a handler that holds its own application handle. Each popup takes a label
 * from a shared counter and follows its document's title unless that title is blank.
 */
#include "src/main/popup.hpp"

#include "config/context.hpp"
#include "platform/app/entry.hpp"
#include "platform/app/text.hpp"
#include "src/main/page.hpp"
#include "src/main/shell.hpp"

namespace sorrelkit {

using platform::fill_format;
using platform::text_trim;

// Starts at 1; fetch_add hands each call a distinct number, even across threads.
std::atomic<std::uint64_t> POPUP_LABEL_COUNTER{1};

platform::NewWindowHandler new_window_handler(platform::ApplicationHandle app) {
    return [app = std::move(app)](const platform::Url& url, platform::NewWindowFeatures features) {
        return create_popup_window(app, url, std::move(features));
    };
}

platform::NewWindowAnswer create_popup_window(const platform::ApplicationHandle& app, const platform::Url& url,
                                              platform::NewWindowFeatures features) {
    platform::ApplicationHandle handler_app = app;
    std::uint64_t n = POPUP_LABEL_COUNTER.fetch_add(1);
    std::string label = fill_format(POPUP_LABEL_FORMAT, {std::to_string(n)});
    std::string user_agent = shell_user_agent();
    // The window starts at about:blank; the requested url is used here only in the failure
    // message.
    auto blank = platform::url_parse("about:blank");
    if (!blank) platform::panic("about:blank must parse");

    platform::WebViewWindowBuilder builder(app, label, platform::WindowAddress{platform::WindowAddress::Kind::CustomProtocol, *blank, {}});
    builder.window_features(std::move(features))
        .title(fill_format(POPUP_TITLE_FORMAT, {APP_TITLE}))
        .resizable(true)
        .decorations(true)
        .devtools(false)
        .user_agent(std::move(user_agent))
        .initialization_script(std::string(PAGE_INIT_SCRIPT), true)
        .on_navigation(allow_all_navigation)
        .on_document_title_changed(popup_title_changed)
        .on_new_window(new_window_handler(std::move(handler_app)));
    auto window = builder.build();
    if (!window) {
        platform::stderr_print(fill_format("failed to create popup window for {}: {}\n", {url.str(), window.error().message}));
        // A failed build refuses the page's request and leaves the shell running.
        return platform::NewWindowAnswer::deny();
    }
    return platform::NewWindowAnswer::create(std::move(*window));
}

void popup_title_changed(platform::WebViewWindow window, std::string title) {
    // A blank or whitespace-only title is ignored, so the window keeps its previous title;
    // set_title's result is discarded.
    if (text_trim(title).empty()) return;
    (void)window.set_title(std::move(title));
}

}  // namespace sorrelkit
