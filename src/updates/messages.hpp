#pragma once
// The update service's outcome messages: one OK button, nobody waits for them.
#include <string_view>

#include "platform/app/application.hpp"
#include "platform/dialog/dialog.hpp"

namespace sorrelkit {

inline constexpr std::string_view UPDATE_UP_TO_DATE_TEXT = "当前已是最新版本。";
inline constexpr std::string_view UPDATE_CHECK_FAILED_TEXT = "检查更新失败，请检查网络连接后重试。";
inline constexpr std::string_view UPDATE_INSTALL_FAILED_TEXT = "下载或安装更新失败，请稍后重试。";

// From any thread; returns at once.
void show_update_message(const platform::ApplicationHandle& app, std::string_view text,
                         platform::dialog::MessageKind kind);

}  // namespace sorrelkit
