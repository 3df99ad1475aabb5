#pragma once
// The message-dialog service: non-blocking native message dialogs, shown from
// any thread, with their answer delivered on a thread of its own.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/app/application.hpp"
#include "platform/dialog/presenter.hpp"

namespace platform::dialog {

// The buttons of a dialog; custom labels take the place of the standard ones.
struct MessageButtons {
    enum class Kind { Ok, OkCancel, YesNo, OkCustom, OkCancelCustom };
    Kind kind = Kind::Ok;
    std::string ok_label;      // OkCustom, OkCancelCustom
    std::string cancel_label;  // OkCancelCustom

    static MessageButtons ok() { return {}; }
    static MessageButtons ok_cancel() { return {Kind::OkCancel, {}, {}}; }
    static MessageButtons yes_no() { return {Kind::YesNo, {}, {}}; }
    static MessageButtons ok_custom(std::string ok) { return {Kind::OkCustom, std::move(ok), {}}; }
    static MessageButtons ok_cancel_custom(std::string ok, std::string cancel) {
        return {Kind::OkCancelCustom, std::move(ok), std::move(cancel)};
    }
};

// Receives true only for OK, Yes, or a button labelled like the OK-role button;
// false for every other button, Escape, the close button and a dialog that
// could not be shown.
using AnswerHandler = std::function<void(bool)>;

// The managed state that the "dialog" plug-in adds.
class DialogService {
public:
    explicit DialogService(std::shared_ptr<DialogPresenter> presenter) : presenter_(std::move(presenter)) {}
    DialogPresenter& presenter() const { return *presenter_; }

private:
    std::shared_ptr<DialogPresenter> presenter_;
};

class MessageDialogBuilder {
public:
    // Defaults: the package name as title, information, one OK button, no owner.
    MessageDialogBuilder(ApplicationHandle app, std::string message);

    MessageDialogBuilder& title(std::string title);
    MessageDialogBuilder& kind(MessageKind kind);
    MessageDialogBuilder& buttons(MessageButtons buttons);

    // Posts the dialog to the event loop and returns at once. If the loop has
    // ended, the dialog and its handler are dropped. Panics when the service
    // is not registered.
    void show(AnswerHandler on_answer = {});

    // The request the presenter gets.
    DialogRequest request() const;
    // The answer for the button at index (empty: closed without a button).
    bool answer_for(std::optional<std::size_t> index) const;

private:
    ApplicationHandle app_;
    std::string title_;
    std::string message_;
    MessageKind kind_ = MessageKind::Info;
    MessageButtons buttons_;
};

MessageDialogBuilder message_dialog_builder_new(const ApplicationHandle& app, std::string message);

}  // namespace platform::dialog
