/*
 * Asks the user whether to install a release that was found. prompt_update_install builds the text
 * and shows an OK/Cancel dialog with custom labels, parking the app, record and flow token in a
 * shared callback. on_update_prompt_answer either ends the flow or moves all three into a
 * download-and-install task.
 */
#include "src/updates/prompt.hpp"

#include <memory>

#include "config/context.hpp"
#include "platform/app/text.hpp"
#include "platform/dialog/dialog.hpp"
#include "platform/tasks/tasks.hpp"
#include "src/updates/install.hpp"

namespace sorrelkit {

using platform::fill_format;
using platform::text_trim;

std::string update_prompt_text(const platform::updater::UpdateRecord& record) {
    std::string text = fill_format(UPDATE_PROMPT_FORMAT, {record.version});
    // Notes that are only white space are left out, but notes with content go in untrimmed.
    if (record.notes && !text_trim(*record.notes).empty()) {
        text += UPDATE_NOTES_HEADER;
        text += *record.notes;
    }
    return text;
}

void prompt_update_install(platform::ApplicationHandle app, platform::updater::UpdateRecord record, UpdateFlow flow) {
    std::string text = update_prompt_text(record);
    // The handler must be copyable; the state it carries is not.
    auto callback = std::make_shared<UpdatePromptCallback>(UpdatePromptCallback{app, std::move(record), std::move(flow)});
    platform::dialog::message_dialog_builder_new(app, std::move(text))
        .title(std::string(APP_TITLE))
        .kind(platform::dialog::MessageKind::Info)
        .buttons(platform::dialog::MessageButtons::ok_cancel_custom(std::string(UPDATE_NOW_LABEL),
                                                                    std::string(UPDATE_LATER_LABEL)))
        .show([callback](bool answer) { on_update_prompt_answer(std::move(*callback), answer); });
}

void on_update_prompt_answer(UpdatePromptCallback callback, bool answer) {
    if (!answer) {
        // Declining releases the flow, so the next trigger can start a check.
        callback.flow.end();
        return;
    }
    auto task = std::make_shared<UpdateInstallTask>(
        UpdateInstallTask{std::move(callback.app), std::move(callback.record), std::move(callback.flow)});
    // A shared record again, so the task function stays copyable while the token is moved out only
    // once.
    platform::tasks::spawn_async_task([task] { run_update_install(std::move(*task)); });
}

}  // namespace sorrelkit
