#pragma once
// Input as a user gives it, through the X server of $DISPLAY: pointer clicks,
// key presses and the window manager's close request.
#include <string>

namespace testsupport::x11 {

// Raises the window (there is no window manager to do it) and clicks the
// first button at the given screen position.
void click(unsigned long window, int x, int y);
// Gives the window the keyboard focus and presses and releases the key
// named like an X keysym ("Escape", "Return").
void press_key(unsigned long window, const std::string& keysym);
// What a window manager sends when the user clicks a window's close button.
void request_close(unsigned long window);

}  // namespace testsupport::x11
