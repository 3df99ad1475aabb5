#pragma once
// The permissions that the bridge's namespaces and plug-ins define.
#include <map>
#include <string>

#include "platform/app/permissions.hpp"

namespace sorrelkit {

// Nothing is granted by configuration, so the manifest table only describes;
// it is empty until the plug-ins' manifests are carried.
std::map<std::string, platform::PermissionManifest> permission_manifests();

}  // namespace sorrelkit
