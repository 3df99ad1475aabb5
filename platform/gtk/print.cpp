// The engine's print dialog is the one that prints the frame that asked (a
// print operation of our own prints the whole page), so it stays. The engine
// makes it right after the view's `print` signal, transient for the view's
// window, answers it in a loop of its own and then destroys it. As it comes,
// its own close (Escape, the close button) destroys it before the engine
// does, which the toolkit reports as a critical, and closing its window
// leaves it open with the engine's loop running, so the process never ends.
// Once it is up, its close only answers and hides it, and the end of its
// window answers it too; the engine still destroys it.
#include "platform/gtk/print.hpp"

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit/webkit.h>

namespace platform::gtk {
namespace {

constexpr const char* TAKEN = "platform-print-dialog-taken";

void on_window_destroyed(GtkWidget* dialog) {
    gtk_widget_set_visible(dialog, FALSE);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
}

void take(GtkWindow* dialog, WebKitWebView* view) {
    g_object_set_data(G_OBJECT(dialog), TAKEN, GINT_TO_POINTER(1));
    gtk_window_set_hide_on_close(dialog, TRUE);
    if (GtkWindow* parent = gtk_window_get_transient_for(dialog))
        g_signal_connect_object(parent, "destroy", G_CALLBACK(on_window_destroyed), dialog, G_CONNECT_SWAPPED);
    // The engine is still inside the view's print request when it destroys the
    // dialog, even if the window let go of the view meanwhile: the view stays
    // until that request has unwound.
    g_object_weak_ref(
        G_OBJECT(dialog),
        +[](gpointer view, GObject*) {
            g_idle_add_full(
                G_PRIORITY_DEFAULT_IDLE, +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, view, g_object_unref);
        },
        g_object_ref(view));
}

// Runs first thing in the engine's dialog loop, when the dialog is up.
gboolean find_dialog(gpointer data) {
    auto* view = WEBKIT_WEB_VIEW(data);
    // A view the engine made for a popup has no window yet, nor has its dialog.
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
    GtkWindow* parent = GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n; ++i) {
        auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
        bool ours = GTK_IS_PRINT_UNIX_DIALOG(window) && !g_object_get_data(G_OBJECT(window), TAKEN) &&
                    gtk_window_get_transient_for(window) == parent;
        if (ours) take(window, view);
        g_object_unref(window);
        if (ours) break;
    }
    return G_SOURCE_REMOVE;
}

gboolean on_print(WebKitWebView* view, WebKitPrintOperation*, gpointer) {
    g_idle_add_full(G_PRIORITY_HIGH, find_dialog, g_object_ref(view), g_object_unref);
    return FALSE;  // the engine's dialog, as it comes
}

}  // namespace

void print_connect(WebKitWebView* view) { g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr); }

}  // namespace platform::gtk
