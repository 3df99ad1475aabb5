/*
 * Builds a message dialog and shows it without blocking. The builder collects the title, kind and
 * buttons, and request() turns the button choice into the presenter's ordered list of roles and
 * labels. show() posts the presentation to the event loop. When the presenter reports the closing
 * button's index, answer_for() rebuilds the same list to map that index to true or false, so both
 * methods must keep the same button order.
 */
#include "platform/dialog/dialog.hpp"

#include "platform/app/thread.hpp"

namespace platform::dialog {

// title_ can be read from app_ here only because app_ is declared before title_ and is therefore
// set first.
MessageDialogBuilder::MessageDialogBuilder(ApplicationHandle app, std::string message)
    : app_(std::move(app)), title_(app_.package_info().name), message_(std::move(message)) {}

MessageDialogBuilder& MessageDialogBuilder::title(std::string title) {
    title_ = std::move(title);
    return *this;
}

MessageDialogBuilder& MessageDialogBuilder::kind(MessageKind kind) {
    kind_ = kind;
    return *this;
}

MessageDialogBuilder& MessageDialogBuilder::buttons(MessageButtons buttons) {
    buttons_ = std::move(buttons);
    return *this;
}

DialogRequest MessageDialogBuilder::request() const {
    using Role = DialogButton::Role;
    using Kind = MessageButtons::Kind;
    // An empty label lets the presenter use the window system's own label for the role; only the
    // custom kinds fill one in.
    DialogRequest r{title_, message_, kind_, {}};
    switch (buttons_.kind) {
        case Kind::Ok: r.buttons = {{Role::Ok, {}}}; break;
        case Kind::OkCancel: r.buttons = {{Role::Ok, {}}, {Role::Cancel, {}}}; break;
        case Kind::YesNo: r.buttons = {{Role::Yes, {}}, {Role::No, {}}}; break;
        case Kind::OkCustom: r.buttons = {{Role::Ok, buttons_.ok_label}}; break;
        case Kind::OkCancelCustom:
            r.buttons = {{Role::Ok, buttons_.ok_label}, {Role::Cancel, buttons_.cancel_label}};
            break;
    }
    return r;
}

// For OkCancel, index 0 gives true and index 1 (Cancel) gives false; an empty index or one past
// the list, such as 2, gives false.
bool MessageDialogBuilder::answer_for(std::optional<std::size_t> index) const {
    auto buttons = request().buttons;
    if (!index || *index >= buttons.size()) return false;
    const DialogButton& b = buttons[*index];
    if (b.role == DialogButton::Role::Ok || b.role == DialogButton::Role::Yes) return true;
    // A custom-kind button is also true when its label equals ok_label, even if its role is not
    // Ok.
    const bool custom = buttons_.kind == MessageButtons::Kind::OkCustom ||
                        buttons_.kind == MessageButtons::Kind::OkCancelCustom;
    return custom && b.label == buttons_.ok_label;
}

void MessageDialogBuilder::show(AnswerHandler on_answer) {
    auto service = app_.try_state<DialogService>();
    if (!service) panic("state not managed for the message-dialog service");
    // The builder is copied into the posted job and into the done callback, so the caller's
    // builder may change or go away once show returns.
    MessageDialogBuilder self = *this;
    app_.post([service, self = std::move(self), on_answer = std::move(on_answer)] {
        // present runs inside the posted job, so it is always called on the main thread, as the
        // presenter requires.
        service->presenter().present(self.request(), [self, on_answer](std::optional<std::size_t> index) {
            if (!on_answer) return;
            bool answer = self.answer_for(index);
            // The answer never runs on the event loop: handlers may block.
            auto waiter = thread_spawn([on_answer, answer] { on_answer(answer); });
            // Raised through the loop, which holds it like any callback's panic.
            if (!waiter)
                self.app_.post([message = waiter.error().message] { panic("failed to spawn thread: " + message); });
        });
    });
}

MessageDialogBuilder message_dialog_builder_new(const ApplicationHandle& app, std::string message) {
    return MessageDialogBuilder(app, std::move(message));
}

}  // namespace platform::dialog
