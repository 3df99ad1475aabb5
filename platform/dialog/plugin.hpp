#pragma once
// The message-dialog service as the application plug-in "dialog".
#include <memory>

#include "platform/app/application.hpp"
#include "platform/dialog/presenter.hpp"

namespace platform::dialog {

// Manages a DialogService over the window system's presenter.
std::unique_ptr<Plugin> message_dialog_plugin_new(std::shared_ptr<DialogPresenter> presenter);

}  // namespace platform::dialog
