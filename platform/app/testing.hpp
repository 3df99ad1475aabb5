#pragma once
// Fault injection for tests of the layer's failure roads.
#include <functional>
#include <optional>
#include <string>

#include "platform/app/webview_window.hpp"

namespace platform::testing {

// When set, every window build first asks this; a returned text fails the
// build with that error.
void set_window_build_fault(std::function<std::optional<std::string>(const WindowSpec&)> fault);

}  // namespace platform::testing
