#pragma once
// What every web view of the shell gives its pages.
#include <string>
#include <string_view>

#include "build_version.hpp"

namespace sorrelkit {

// Runs at the start of every document, in every frame, before the page's own
// scripts: marks the page as running in the desktop client, keeps the
// browser's context menu shut and turns new-tab links and forms into
// same-window ones.
extern const std::string_view PAGE_INIT_SCRIPT;

inline constexpr std::string_view SHELL_USER_AGENT_FORMAT = "SorrelkitDesktop/{} {}";
inline constexpr std::string_view SHELL_USER_AGENT_VERSION = SORRELKIT_VERSION_TEXT;
inline constexpr std::string_view SHELL_USER_AGENT_PLATFORM = "Windows";

// "SorrelkitDesktop/<version> Windows", formatted anew for each window.
std::string shell_user_agent();

}  // namespace sorrelkit
