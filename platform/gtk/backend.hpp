#pragma once
// The GTK 4 + WebKitGTK 6.0 backend, for the program to hand to the builder.
#include <chrono>
#include <optional>
#include <string>

#include "platform/app/application.hpp"

namespace platform::gtk {

struct Options {
    // How long the clean-up before exit waits for the event loop to hide the windows.
    std::chrono::milliseconds cleanup_wait{5000};
    // The key the pages' bridge script carries instead of the run's (tests of a wrong key).
    std::optional<std::string> bridge_script_key;
};

// Fails at build time when the window system cannot be reached.
BackendFactory backend(Options options = {});

}  // namespace platform::gtk
