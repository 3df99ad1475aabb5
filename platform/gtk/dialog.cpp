/*
 * Shows a dialog request as a non-modal GTK message dialog with no parent and one button per
 * requested button. Each button's response id is its index in request.buttons, so a non-negative
 * response maps straight back to a button. Negative responses, such as the window closing, report
 * no choice. The done callback is moved to the heap, called at most once from the response
 * handler, and deleted when that handler goes away.
 */
#include "platform/gtk/dialog.hpp"

#include <gtk/gtk.h>

namespace platform::gtk {
namespace {

using dialog::DialogButton;
using dialog::MessageKind;

GtkMessageType message_type(MessageKind kind) {
    switch (kind) {
        case MessageKind::Warning: return GTK_MESSAGE_WARNING;
        case MessageKind::Error: return GTK_MESSAGE_ERROR;
        // Info, and any value outside the enum, falls through to the info type.
        case MessageKind::Info: break;
    }
    return GTK_MESSAGE_INFO;
}

// The toolkit's own, translated label for a standard button.
const char* standard_label(DialogButton::Role role) {
    switch (role) {
        // Looks up the label in GTK 4's own translation domain; the underscore marks the mnemonic
        // key.
        case DialogButton::Role::Ok: return g_dgettext("gtk40", "_OK");
        case DialogButton::Role::Cancel: return g_dgettext("gtk40", "_Cancel");
        case DialogButton::Role::Yes: return g_dgettext("gtk40", "_Yes");
        case DialogButton::Role::No: return g_dgettext("gtk40", "_No");
    }
    // A role not listed above gets an empty label.
    return "";
}

class GtkDialogPresenter final : public dialog::DialogPresenter {
public:
    void present(dialog::DialogRequest request, dialog::DialogDone done) override {
        // Passing the message through "%s" keeps any % in it from being read as a format.
        GtkWidget* widget = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), message_type(request.kind),
                                                   GTK_BUTTONS_NONE, "%s", request.message.c_str());
        // If the dialog cannot be made, the caller is answered at once with no choice.
        if (!widget) {
            done(std::nullopt);
            return;
        }
        GtkDialog* d = GTK_DIALOG(widget);
        gtk_window_set_title(GTK_WINDOW(widget), request.title.c_str());
        gtk_window_set_modal(GTK_WINDOW(widget), FALSE);
        for (std::size_t i = 0; i < request.buttons.size(); ++i) {
            const auto& b = request.buttons[i];
            // For example, buttons {Cancel with an empty label, "Save_as"} get ids 0 and 1, and
            // the second shows its underscore as written.
            GtkWidget* button = gtk_dialog_add_button(d, b.label.empty() ? standard_label(b.role) : b.label.c_str(),
                                                      int(i));
            // A custom label is shown as given, underscores included.
            if (!b.label.empty()) gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
        }
        // The first button becomes the default, so Enter picks index 0, and it takes focus.
        if (!request.buttons.empty()) {
            gtk_dialog_set_default_response(d, 0);
            gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(d, 0));
        }

        // Escape and the close button come as GTK_RESPONSE_DELETE_EVENT; every
        // response closes the dialog and answers once.
        auto* pending = new dialog::DialogDone(std::move(done));
        g_signal_connect_data(
            widget, "response", G_CALLBACK(+[](GtkDialog* self, int response, gpointer data) {
                auto* on_done = static_cast<dialog::DialogDone*>(data);
                if (*on_done) {
                    auto call = std::move(*on_done);
                    *on_done = nullptr;
                    // For example, response 1 reports index 1; GTK_RESPONSE_DELETE_EVENT is
                    // negative and reports nullopt.
                    call(response >= 0 ? std::optional<std::size_t>(std::size_t(response)) : std::nullopt);
                }
                // Destroying the window drops its handlers, and the destroy notify then deletes
                // the heap copy of done.
                gtk_window_destroy(GTK_WINDOW(self));
            }),
            pending, +[](gpointer data, GClosure*) { delete static_cast<dialog::DialogDone*>(data); },
            GConnectFlags(0));
        gtk_window_present(GTK_WINDOW(widget));
    }
};

}  // namespace

// Each call makes a new presenter, which keeps no state between dialogs.
std::shared_ptr<dialog::DialogPresenter> dialog_presenter() { return std::make_shared<GtkDialogPresenter>(); }

}  // namespace platform::gtk
