// What GTK 4 leaves to the window system on X11: the window manager's icon
// and the toplevel's position. X11 counts device pixels; callers count logical units.
#include <gdk/x11/gdkx.h>

#include <X11/Xatom.h>

#include "platform/gtk/gtk_backend.hpp"

namespace platform::gtk {

namespace {

struct X11Window {
    Display* display;
    Window xid;
    int scale;
};

std::optional<X11Window> x11_window(GtkWidget* widget) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return std::nullopt;
    Display* dpy = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    return X11Window{dpy, gdk_x11_surface_get_xid(surface), std::max(1, gdk_surface_get_scale_factor(surface))};
}

}  // namespace

// Width, height, then ARGB pixels, one per long.
void apply_x11_icon(GtkWidget* widget, const RgbaImage& icon) {
    auto xw = x11_window(widget);
    if (!xw) return;
    auto px = icon.bytes();
    std::vector<unsigned long> data;
    data.reserve(2 + std::size_t(icon.width) * icon.height);
    data.push_back(icon.width);
    data.push_back(icon.height);
    for (std::size_t i = 0; i + 3 < px.size(); i += 4)
        data.push_back((unsigned long)px[i + 3] << 24 | (unsigned long)px[i] << 16 | (unsigned long)px[i + 1] << 8 |
                       px[i + 2]);
    XChangeProperty(xw->display, xw->xid, XInternAtom(xw->display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
}

// GTK 4 cannot place a toplevel; on X11 its surface can be moved directly.
void apply_x11_position(GtkWidget* widget, int x, int y) {
    if (auto xw = x11_window(widget)) {
        XMoveWindow(xw->display, xw->xid, x * xw->scale, y * xw->scale);
        XFlush(xw->display);
    }
}

std::optional<std::pair<int, int>> x11_position(GtkWidget* widget) {
    auto xw = x11_window(widget);
    if (!xw) return std::nullopt;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(xw->display, xw->xid, DefaultRootWindow(xw->display), 0, 0, &x, &y, &child);
    return std::pair(x / xw->scale, y / xw->scale);
}

}  // namespace platform::gtk
