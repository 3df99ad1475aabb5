#include "tests/support/x11_input.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <stdexcept>

namespace testsupport::x11 {
namespace {

// A window that went away meanwhile is no reason to end the test program,
// which is what Xlib's own handler does.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

struct Connection {
    Display* dpy;
    explicit Connection(const std::string& name) : dpy(XOpenDisplay(name.c_str())) {
        if (!dpy) throw std::runtime_error("cannot open the X display " + name);
        XSetErrorHandler(ignore_errors);
    }
    ~Connection() {
        XSync(dpy, False);
        XCloseDisplay(dpy);
    }
};

}  // namespace

PrivateDisplay::PrivateDisplay() {
    server_ = std::make_unique<ChildProcess>(
        "/usr/bin/Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1600x1200x24", "-nolisten", "tcp"});
    auto line = server_->wait_for_line([](const std::string& l) { return !l.empty(); }, std::chrono::seconds(20));
    if (!line) throw std::runtime_error("Xvfb did not start: " + server_->stderr_text());
    name_ = ":" + *line;
}

void Input::click(unsigned long window, int x, int y) const {
    Connection c(display_);
    XRaiseWindow(c.dpy, window);
    XSync(c.dpy, False);
    XTestFakeMotionEvent(c.dpy, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(c.dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(c.dpy, 1, False, CurrentTime);
}

void Input::press_key(unsigned long window, const std::string& keysym) const {
    Connection c(display_);
    XRaiseWindow(c.dpy, window);
    XSetInputFocus(c.dpy, window, RevertToParent, CurrentTime);
    XSync(c.dpy, False);
    KeyCode code = XKeysymToKeycode(c.dpy, XStringToKeysym(keysym.c_str()));
    if (code == 0) throw std::runtime_error("no key for " + keysym);
    XTestFakeKeyEvent(c.dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(c.dpy, code, False, CurrentTime);
}

void Input::request_close(unsigned long window) const {
    Connection c(display_);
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
