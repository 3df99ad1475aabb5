// The application-wide menu: a menu model of actions shown on every window.
#include "platform/gtk/gtk_backend.hpp"

#include "platform/app/app_shared.hpp"

namespace platform::gtk {

namespace {

// The data of one action's activate handler, freed with the handler's closure.
struct MenuAction {
    GtkBackend* backend;
    std::string id;
};

}  // namespace

// Builds the model depth-first. Each item gets an action name from a counter that never resets, so
// names never collide across set_menu calls; for example, the third item ever built is
// "menu-item-3".
GMenu* GtkBackend::menu_model(const Submenu& sub) {
    GMenu* m = g_menu_new();
    for (auto& entry : sub.items) {
        if (auto* item = std::get_if<MenuItem>(&entry)) {
            std::string action = "menu-item-" + std::to_string(++action_counter_);
            GSimpleAction* a = g_simple_action_new(action.c_str(), nullptr);
            g_simple_action_set_enabled(a, item->enabled);
            g_signal_connect_data(
                a, "activate", LAMBDA_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                    auto* self = static_cast<MenuAction*>(data);
                    // Native clicks reach the listeners from the event loop, with the item's id.
                    self->backend->post([backend = self->backend, event = MenuEvent{self->id}] {
                        backend->shared_.dispatch_menu_event(event);
                    });
                }),
                new MenuAction{this, item->id}, +[](gpointer data, GClosure*) { delete static_cast<MenuAction*>(data); },
                GConnectFlags(0));
            g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(a));
            // The application's action map now holds the action's reference.
            g_object_unref(a);
            // The "app." prefix is needed because the action was added to the application, not to
            // a window.
            std::string detailed = "app." + action;
            g_menu_append(m, item->text.c_str(), detailed.c_str());
            if (!item->accelerator.empty()) {
                const char* accels[] = {item->accelerator.c_str(), nullptr};
                gtk_application_set_accels_for_action(app_, detailed.c_str(), accels);
            }
        } else {
            auto& child = std::get<Submenu>(entry);
            GMenu* cm = menu_model(child);
            g_menu_append_submenu(m, child.text.c_str(), G_MENU_MODEL(cm));
            // The parent menu keeps its own reference to the submenu.
            g_object_unref(cm);
        }
    }
    return m;
}

Result<void> GtkBackend::set_menu(const Menu& menu) {
    GMenu* bar = g_menu_new();
    for (auto& sub : menu.submenus) {
        GMenu* m = menu_model(sub);
        g_menu_append_submenu(bar, sub.text.c_str(), G_MENU_MODEL(m));
        g_object_unref(m);
    }
    // Each window switches to the new model before the previous model's reference is dropped.
    GMenu* previous = menu_model_;
    menu_model_ = bar;
    for (auto& [label, w] : windows_) show_menu(*w);
    if (previous) g_object_unref(previous);
    return {};
}

void GtkBackend::show_menu(NativeWindow& w) {
    // Drops any existing bar first, so calling this again never stacks two bars.
    if (w.menubar) gtk_box_remove(GTK_BOX(w.box), w.menubar);
    w.menubar = nullptr;
    if (!menu_model_) return;
    w.menubar = gtk_popover_menu_bar_new_from_model(G_MENU_MODEL(menu_model_));
    gtk_box_prepend(GTK_BOX(w.box), w.menubar);
}

int GtkBackend::menubar_height(NativeWindow& w) {
    if (!w.menubar) return 0;
    int min = 0, nat = 0;
    gtk_widget_measure(w.menubar, GTK_ORIENTATION_VERTICAL, -1, &min, &nat, nullptr, nullptr);
    // This is the bar's natural height, or 0 when no menu is set.
    return nat;
}

}  // namespace platform::gtk
