#pragma once
// Native popups for the pages' new-window requests.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/app/webview_window.hpp"

namespace sorrelkit {

// Labels are "auth" + this counter; every request takes one number, even
// when its window cannot be built.
extern std::atomic<std::uint64_t> POPUP_LABEL_COUNTER;
inline constexpr std::string_view POPUP_LABEL_FORMAT = "auth{}";
inline constexpr std::string_view POPUP_TITLE_FORMAT = "{} - 登录";

// A handler that answers every request with a popup built by create_popup_window.
platform::NewWindowHandler new_window_handler(platform::ApplicationHandle app);

platform::NewWindowAnswer create_popup_window(const platform::ApplicationHandle& app, const platform::Url& url,
                                              platform::NewWindowFeatures features);

// Takes over the page's title unless it is blank.
void popup_title_changed(platform::WebViewWindow window, std::string title);

}  // namespace sorrelkit
