#include "tests/support/x11_input.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <random>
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
    // Far above the numbers that searching servers take first, so that a
    // server whose lock file was cleared away cannot end up sharing ours.
    std::random_device seed;
    std::uniform_int_distribution<int> number(1000, 59999);
    for (int attempt = 0; attempt < 10 && !connection_; ++attempt) {
        std::string display = ":" + std::to_string(number(seed));
        auto server = std::make_unique<ChildProcess>(
            "/usr/bin/Xvfb", std::vector<std::string>{display, "-displayfd", "1", "-screen", "0", "1600x1200x24",
                                                      "-nolisten", "tcp", "-terminate"});
        // The number comes once the server is ready; a taken number ends it.
        auto ready = server->wait_for_line([](const std::string& l) { return !l.empty(); }, std::chrono::seconds(60));
        if (!ready) continue;
        connection_ = XOpenDisplay(display.c_str());
        if (!connection_) continue;
        server_ = std::move(server);
        name_ = display;
    }
    if (!connection_) throw std::runtime_error("no private X display could be started");
}

PrivateDisplay::~PrivateDisplay() {
    // The last connection going ends the server, which then removes its lock.
    XCloseDisplay(static_cast<Display*>(connection_));
    server_->wait_exit(std::chrono::seconds(5));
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
