#pragma once
// The page-to-native command bridge's access table.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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
    // Carried for the manifest format; nothing reads it.
    std::optional<std::uint64_t> version;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;  // in their listed order
};

struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, PermissionEntry> permissions;
    std::map<std::string, PermissionSet> further_sets;
    std::optional<nlohmann::json> global_scope_schema;
};

// Where a calling page comes from, as the bridge judged it.
struct Origin {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Remote;
    std::string url;  // Remote: the page's address

    static Origin local() { return {Kind::Local, {}}; }
    static Origin remote(std::string url) { return {Kind::Remote, std::move(url)}; }
    bool is_local() const { return kind == Kind::Local; }
};

// One grant of a command: to local pages, or to remote pages whose address
// matches a pattern; and to the windows and web views whose labels match one
// of the patterns. Patterns are shell-style ('*', '?', '[...]').
struct CommandGrant {
    enum class Pages { Local, Remote };
    Pages pages = Pages::Local;
    std::string remote_url_pattern;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::optional<std::string> scope_id;

    bool applies_to(const Origin& origin, std::string_view window, std::string_view webview) const;
};

using ResolvedScope = nlohmann::json;

struct ResolvedAccess {
    std::map<std::string, std::vector<CommandGrant>> allowed;
    std::map<std::string, std::vector<CommandGrant>> denied;
    std::map<std::string, ResolvedScope> command_scopes;
    std::map<std::string, ResolvedScope> global_scopes;
    // When set, the application's own commands need a grant from local pages too.
    bool app_acl = false;
};

// Filled lazily by whoever reads scopes; nothing does in this program.
using ScopeCache = std::map<std::string, nlohmann::json>;

struct GuardedScopeCache {
    std::mutex lock;
    ScopeCache cache;
};

struct PermissionAuthority {
    std::map<std::string, PermissionManifest> manifests;
    std::map<std::string, std::vector<CommandGrant>> allowed;
    std::map<std::string, std::vector<CommandGrant>> denied;
    std::map<std::string, ResolvedScope> command_scopes;
    std::map<std::string, ResolvedScope> global_scopes;
    std::map<std::string, ScopeCache> command_scope_caches;  // one per command_scopes key
    std::shared_ptr<GuardedScopeCache> global_scope_cache = std::make_shared<GuardedScopeCache>();
    bool app_acl = false;

    // The grants of command that apply to this page, window and web view; none
    // when a denial applies or nothing is granted.
    std::optional<std::vector<CommandGrant>> resolve_access(std::string_view command, std::string_view window,
                                                            std::string_view webview, const Origin& origin) const;
};

PermissionAuthority permission_authority_new(std::map<std::string, PermissionManifest> manifests,
                                             ResolvedAccess access);

}  // namespace platform
