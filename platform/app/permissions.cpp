#include "platform/app/permissions.hpp"

namespace platform {

PermissionAuthority permission_authority_new(std::map<std::string, PermissionManifest> manifests,
                                             ResolvedAccess access) {
    return PermissionAuthority{std::move(manifests), std::move(access)};
}

}  // namespace platform
