/*
 * Shows an update outcome as a message dialog titled with APP_TITLE.
 */
#include "src/updates/messages.hpp"

#include "config/context.hpp"

namespace sorrelkit {

void show_update_message(const platform::ApplicationHandle& app, std::string_view text,
                         platform::dialog::MessageKind kind) {
    // show() gets no callback, so nothing waits for the answer.
    platform::dialog::message_dialog_builder_new(app, std::string(text))
        .title(std::string(APP_TITLE))
        .kind(kind)
        .show();
}

}  // namespace sorrelkit
