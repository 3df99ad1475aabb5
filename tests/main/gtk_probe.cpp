#include "tests/main/gtk_probe.hpp"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <algorithm>

namespace shelltest {

nlohmann::json dialog_snapshot() {
    nlohmann::json out = nlohmann::json::array();
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
        auto* widget = GTK_WIDGET(l->data);
        if (!GTK_IS_MESSAGE_DIALOG(widget) || !gtk_widget_get_mapped(widget)) continue;
        GtkWindow* window = GTK_WINDOW(widget);
        nlohmann::json d;
        const char* title = gtk_window_get_title(window);
        d["title"] = title ? title : "";
        char* text = nullptr;
        GtkMessageType type = GTK_MESSAGE_OTHER;
        g_object_get(widget, "text", &text, "message-type", &type, nullptr);
        d["text"] = text ? text : "";
        g_free(text);
        d["kind"] = type == GTK_MESSAGE_ERROR ? "error" : type == GTK_MESSAGE_WARNING ? "warning" : type == GTK_MESSAGE_INFO ? "info" : "other";
        d["modal"] = bool(gtk_window_get_modal(window));
        d["transient"] = gtk_window_get_transient_for(window) != nullptr;
        d["in_application"] = gtk_window_get_application(window) != nullptr;

        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
        Display* dpy = nullptr;
        Window xid = 0;
        if (surface && GDK_IS_X11_SURFACE(surface)) {
            dpy = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
            xid = gdk_x11_surface_get_xid(surface);
        }
        d["xid"] = std::uint64_t(xid);
        double sx = 0, sy = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(widget), &sx, &sy);

        nlohmann::json buttons = nlohmann::json::array();
        for (int i = 0;; ++i) {
            GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), i);
            if (!button) break;
            nlohmann::json b;
            const char* label = gtk_button_get_label(GTK_BUTTON(button));
            b["label"] = label ? label : "";
            b["default"] = gtk_window_get_default_widget(window) == button;
            b["focus"] = gtk_window_get_focus(window) == button;
            graphene_point_t centre = GRAPHENE_POINT_INIT(float(gtk_widget_get_width(button)) / 2,
                                                          float(gtk_widget_get_height(button)) / 2);
            graphene_point_t in_window;
            int x = 0, y = 0;
            if (dpy && gtk_widget_compute_point(button, widget, &centre, &in_window)) {
                Window child;
                XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), int(in_window.x + sx), int(in_window.y + sy),
                                      &x, &y, &child);
            }
            b["x"] = x;
            b["y"] = y;
            buttons.push_back(b);
        }
        d["buttons"] = buttons;
        out.push_back(d);
    }
    g_list_free(toplevels);
    // Windows are numbered as they are made: oldest first.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a["xid"] < b["xid"]; });
    return out;
}

namespace {

// Where a widget's centre is on the screen, and the X11 window it is drawn in.
nlohmann::json on_screen(GtkWidget* widget, const std::string& text) {
    nlohmann::json j{{"text", text}, {"x", 0}, {"y", 0}, {"xid", 0}};
    GtkNative* native = gtk_widget_get_native(widget);
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return j;
    Display* dpy = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    Window xid = gdk_x11_surface_get_xid(surface);
    double sx = 0, sy = 0;
    gtk_native_get_surface_transform(native, &sx, &sy);
    graphene_point_t centre = GRAPHENE_POINT_INIT(float(gtk_widget_get_width(widget)) / 2,
                                                  float(gtk_widget_get_height(widget)) / 2);
    graphene_point_t in_native;
    if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &centre, &in_native)) return j;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), int(in_native.x + sx), int(in_native.y + sy), &x, &y,
                          &child);
    j["x"] = x;
    j["y"] = y;
    j["xid"] = std::uint64_t(xid);
    return j;
}

std::string label_below(GtkWidget* widget) {
    if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
        if (auto t = label_below(c); !t.empty()) return t;
    return "";
}

void collect_menus(GtkWidget* widget, nlohmann::json& items, nlohmann::json& open) {
    const std::string type = G_OBJECT_TYPE_NAME(widget);
    if (type == "GtkPopoverMenuBarItem") items.push_back(on_screen(widget, label_below(widget)));
    if (type == "GtkModelButton" && gtk_widget_get_mapped(widget)) {
        char* text = nullptr;
        g_object_get(widget, "text", &text, nullptr);
        open.push_back(on_screen(widget, text ? text : ""));
        g_free(text);
    }
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
        collect_menus(c, items, open);
}

}  // namespace

nlohmann::json menu_snapshot() {
    nlohmann::json out = nlohmann::json::array();
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
        auto* widget = GTK_WIDGET(l->data);
        if (!GTK_IS_APPLICATION_WINDOW(widget) || !gtk_widget_get_mapped(widget)) continue;
        const char* title = gtk_window_get_title(GTK_WINDOW(widget));
        nlohmann::json w = on_screen(widget, title ? title : "");
        nlohmann::json items = nlohmann::json::array(), open = nlohmann::json::array();
        collect_menus(widget, items, open);
        w["items"] = items;
        w["open"] = open;
        out.push_back(w);
    }
    g_list_free(toplevels);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a["xid"] < b["xid"]; });
    return out;
}

nlohmann::json print_snapshot() {
    nlohmann::json out = nlohmann::json::array();
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
        auto* widget = GTK_WIDGET(l->data);
        if (!GTK_IS_PRINT_UNIX_DIALOG(widget)) continue;
        const char* title = gtk_window_get_title(GTK_WINDOW(widget));
        GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(widget));
        const char* parent_title = parent ? gtk_window_get_title(parent) : nullptr;
        nlohmann::json xid = on_screen(widget, "")["xid"];
        out.push_back({{"title", title ? title : ""},
                       {"mapped", bool(gtk_widget_get_mapped(widget))},
                       {"parent", parent_title ? parent_title : ""},
                       {"xid", xid}});
    }
    g_list_free(toplevels);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a["xid"] < b["xid"]; });
    return out;
}

}  // namespace shelltest
