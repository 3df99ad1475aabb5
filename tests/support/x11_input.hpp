#pragma once
// Input as a user gives it, through an X server: pointer clicks, key presses
// and the window manager's close request, on a display of the test's own so
// that tests running side by side never take each other's clicks.
#include <memory>
#include <string>

#include "tests/support/child_process.hpp"

namespace testsupport::x11 {

// A virtual X display of its own. It ends with the object, and by itself
// once no program is connected any more, so a test that dies leaves no server
// behind.
class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    const std::string& name() const { return name_; }  // ":N"

private:
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
    void* connection_ = nullptr;  // keeps the server up while the test runs
};

class Input {
public:
    explicit Input(std::string display) : display_(std::move(display)) {}

    // Raises the window (there is no window manager to do it) and clicks the
    // first button at the given screen position.
    void click(unsigned long window, int x, int y) const;
    // Gives the window the keyboard focus and presses and releases the key
    // named like an X keysym ("Escape", "Return").
    void press_key(unsigned long window, const std::string& keysym) const;
    // What a window manager sends when the user clicks a window's close button.
    void request_close(unsigned long window) const;

private:
    std::string display_;
};

}  // namespace testsupport::x11
