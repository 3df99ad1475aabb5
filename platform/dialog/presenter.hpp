#pragma once
// What the message-dialog service needs of a window system: show one dialog
// and tell which button closed it.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::dialog {

enum class MessageKind { Info = 0, Warning = 1, Error = 2 };

struct DialogButton {
    enum class Role { Ok, Cancel, Yes, No };
    Role role;
    std::string label;  // empty: the window system's own label for the role
};

struct DialogRequest {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::Info;
    // In the order shown; the first one is the default (Enter answers it).
    std::vector<DialogButton> buttons;
};

// The button that closed the dialog, by index; empty for Escape, the close
// button or a dialog that could not be shown.
using DialogDone = std::function<void(std::optional<std::size_t>)>;

class DialogPresenter {
public:
    virtual ~DialogPresenter() = default;
    // Main thread. Shows the dialog without an owner window and returns at
    // once; done runs exactly once, on the main thread, when it closes.
    virtual void present(DialogRequest request, DialogDone done) = 0;
};

}  // namespace platform::dialog
