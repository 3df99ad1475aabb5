#pragma once
// The page-to-native command bridge's access table.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

struct PermissionEntry {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> commands_allowed;
    std::vector<std::string> commands_denied;
    std::optional<std::vector<nlohmann::json>> scope_allowed;
    std::optional<std::vector<nlohmann::json>> scope_denied;
    std::optional<std::vector<std::uint8_t>> target_platforms;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;
};

struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, PermissionEntry> permissions;
    std::map<std::string, PermissionSet> further_sets;
    std::optional<nlohmann::json> global_scope_schema;
};

struct CommandGrant {
    bool local = true;
    std::optional<std::string> remote_url_pattern;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::optional<std::string> scope_id;
};

struct ResolvedAccess {
    std::map<std::string, std::vector<CommandGrant>> allowed;
    std::map<std::string, std::vector<CommandGrant>> denied;
    std::map<std::string, nlohmann::json> command_scopes;
    std::map<std::string, nlohmann::json> global_scopes;
    bool app_acl = false;
};

struct PermissionAuthority {
    std::map<std::string, PermissionManifest> manifests;
    ResolvedAccess access;
};

PermissionAuthority permission_authority_new(std::map<std::string, PermissionManifest> manifests,
                                             ResolvedAccess access);

}  // namespace platform
