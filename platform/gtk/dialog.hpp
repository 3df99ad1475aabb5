#pragma once
// Message dialogs as GTK message dialogs.
#include <memory>

#include "platform/dialog/presenter.hpp"

namespace platform::gtk {

// Dialogs without a transient parent, not modal and not part of the
// application, so they block no window and never keep the program alive.
std::shared_ptr<dialog::DialogPresenter> dialog_presenter();

}  // namespace platform::gtk
