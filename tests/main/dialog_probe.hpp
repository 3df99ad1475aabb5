#pragma once
// What the shell driver reports of the open message dialogs. Main thread.
#include <nlohmann/json.hpp>

namespace shelltest {

// One entry per mapped message dialog, in stacking order of creation:
// title, text, kind, its X11 window and each button with its label, its
// centre on the screen and whether it is the default and has the focus.
nlohmann::json dialog_snapshot();

}  // namespace shelltest
