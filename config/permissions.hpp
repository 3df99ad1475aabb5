#pragma once
// The permissions that the bridge's namespaces and plug-ins define.
#include <map>
#include <string>
#include <string_view>

#include "platform/app/permissions.hpp"

namespace sorrelkit {

// The umbrella of the framework's built-in namespaces; each of those is keyed
// "builtin:<name>".
inline constexpr std::string_view BUILTIN_NAMESPACE = "builtin";
inline constexpr std::string_view DIALOG_PLUGIN_NAME = "dialog";
inline constexpr std::string_view UPDATER_PLUGIN_NAME = "updater";

// The twelve manifests, one default set each. They only describe what could
// be granted: the configuration grants nothing.
std::map<std::string, platform::PermissionManifest> permission_manifests();

}  // namespace sorrelkit
