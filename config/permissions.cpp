#include "config/permissions.hpp"

namespace sorrelkit {

std::map<std::string, platform::PermissionManifest> permission_manifests() { return {}; }

}  // namespace sorrelkit
