#pragma once
// The install prompt and its answer.
#include <string>
#include <string_view>

#include "platform/app/application.hpp"
#include "platform/updater/updater.hpp"
#include "src/updates/flow.hpp"

namespace sorrelkit {

inline constexpr std::string_view UPDATE_PROMPT_FORMAT = "发现新版本 {}。\n现在下载并安装吗？";
inline constexpr std::string_view UPDATE_NOTES_HEADER = "\n\n更新内容：\n";
inline constexpr std::string_view UPDATE_NOW_LABEL = "现在更新";
inline constexpr std::string_view UPDATE_LATER_LABEL = "稍后";

struct UpdatePromptCallback {
    platform::ApplicationHandle app;
    platform::updater::UpdateRecord record;
    UpdateFlow flow;
};

// The question with the version, and the notes under their heading unless
// they are blank; the notes are shown exactly as the feed gave them.
std::string update_prompt_text(const platform::updater::UpdateRecord& record);

// Shows the prompt and returns at once; the flow stays under way until it is answered.
void prompt_update_install(platform::ApplicationHandle app, platform::updater::UpdateRecord record, UpdateFlow flow);

// On the dialog service's answer thread: false ends the flow, true starts the
// download-and-install task.
void on_update_prompt_answer(UpdatePromptCallback callback, bool answer);

}  // namespace sorrelkit
