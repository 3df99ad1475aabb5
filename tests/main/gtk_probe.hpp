#pragma once
// What the shell driver reports of the open message dialogs and menus. Main thread.
#include <nlohmann/json.hpp>

namespace shelltest {

// One entry per mapped message dialog, in stacking order of creation:
// title, text, kind, its X11 window and each button with its label, its
// centre on the screen and whether it is the default and has the focus.
nlohmann::json dialog_snapshot();

// One entry per mapped application window: its title, its X11 window, the
// items of its menu bar and the items of an open menu, each with its text
// and its centre on the screen (with the X11 window it is drawn in).
nlohmann::json menu_snapshot();

// One entry per print dialog, mapped or not: its title, whether it is
// mapped, the title of the window it belongs to, and its X11 window.
nlohmann::json print_snapshot();

}  // namespace shelltest
