#include "tests/support/x11_input.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>

namespace testsupport::x11 {
namespace {

struct Connection {
    Display* dpy = XOpenDisplay(nullptr);
    Connection() {
        if (!dpy) throw std::runtime_error("cannot open the X display");
    }
    ~Connection() {
        XSync(dpy, False);
        XCloseDisplay(dpy);
    }
};

}  // namespace

void click(unsigned long window, int x, int y) {
    Connection c;
    XRaiseWindow(c.dpy, window);
    XSync(c.dpy, False);
    XTestFakeMotionEvent(c.dpy, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(c.dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(c.dpy, 1, False, CurrentTime);
}

void press_key(unsigned long window, const std::string& keysym) {
    Connection c;
    XRaiseWindow(c.dpy, window);
    XSetInputFocus(c.dpy, window, RevertToParent, CurrentTime);
    XSync(c.dpy, False);
    KeyCode code = XKeysymToKeycode(c.dpy, XStringToKeysym(keysym.c_str()));
    if (code == 0) throw std::runtime_error("no key for " + keysym);
    XTestFakeKeyEvent(c.dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(c.dpy, code, False, CurrentTime);
}

void request_close(unsigned long window) {
    Connection c;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(c.dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(c.dpy, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(c.dpy, window, False, NoEventMask, &e);
}

}  // namespace testsupport::x11
