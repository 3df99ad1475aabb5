/*
 * Decides which command grants apply to a calling page and builds the authority that holds them.
 * resolve_access checks denials first, so a single applying denial blocks the command whatever is
 * allowed. Otherwise it keeps only the allowed grants that match the origin, window and web view,
 * and gives none if no grant matches. All pattern matching uses fnmatch with no flags, so '*' also
 * matches '/'.
 */
#include "platform/app/permissions.hpp"

#include <fnmatch.h>

#include <algorithm>

namespace platform {

namespace {
bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
    std::string l(label);
    // fnmatch needs NUL-terminated text, hence the copy of label; an empty pattern list matches
    // nothing.
    return std::ranges::any_of(patterns, [&](const std::string& p) { return fnmatch(p.c_str(), l.c_str(), 0) == 0; });
}
}  // namespace

bool CommandGrant::applies_to(const Origin& origin, std::string_view window, std::string_view webview) const {
    bool page = pages == Pages::Local
                    ? origin.is_local()
                    : !origin.is_local() && fnmatch(remote_url_pattern.c_str(), origin.url.c_str(), 0) == 0;
    return page && (any_matches(windows, window) || any_matches(webviews, webview));
}

std::optional<std::vector<CommandGrant>> PermissionAuthority::resolve_access(std::string_view command,
                                                                              std::string_view window,
                                                                              std::string_view webview,
                                                                              const Origin& origin) const {
    auto applies = [&](const CommandGrant& g) { return g.applies_to(origin, window, webview); };
    std::string key(command);
    if (auto it = denied.find(key); it != denied.end() && std::ranges::any_of(it->second, applies)) return std::nullopt;
    auto it = allowed.find(key);
    if (it == allowed.end()) return std::nullopt;
    std::vector<CommandGrant> grants;
    std::ranges::copy_if(it->second, std::back_inserter(grants), applies);
    if (grants.empty()) return std::nullopt;
    return grants;
}

PermissionAuthority permission_authority_new(std::map<std::string, PermissionManifest> manifests,
                                             ResolvedAccess access) {
    PermissionAuthority authority;
    authority.manifests = std::move(manifests);
    authority.allowed = std::move(access.allowed);
    authority.denied = std::move(access.denied);
    authority.command_scopes = std::move(access.command_scopes);
    authority.global_scopes = std::move(access.global_scopes);
    // Every scoped command gets an empty cache, so command_scope_caches has one key for each
    // command_scopes key.
    for (auto& [command, scope] : authority.command_scopes) authority.command_scope_caches.emplace(command, ScopeCache{});
    authority.app_acl = access.app_acl;
    return authority;
}

}  // namespace platform
