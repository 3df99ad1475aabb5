/*
 * Checks the permission manifests that permission_manifests() builds and the authority a loaded
 * context makes from them. The manifests' key order is checked, along with their command,
 * permission and default-member counts, the rule that turns a command into allow and deny
 * identifiers, and what each default set lists. A context with no capabilities is checked to grant
 * nothing, and the updater and dialog plug-ins are checked to carry exactly the commands their
 * manifests govern. The anonymous helpers reduce each entry to its one governed command, and the
 * tests compare those commands across manifests, default sets and plug-ins.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "config/context.hpp"
#include "config/permissions.hpp"
#include "platform/dialog/plugin.hpp"
#include "platform/updater/plugin.hpp"

using namespace sorrelkit;

namespace {

// The command an entry allows or denies, and whether it allows it.
std::pair<std::string, bool> governed(const platform::PermissionEntry& e) {
    // The identifier prefix, not which list is filled, picks the list; .at(0) throws if that list
    // is empty, so a malformed entry fails the test instead of reading past the end.
    bool allow = e.identifier.starts_with("allow-");
    return {allow ? e.commands_allowed.at(0) : e.commands_denied.at(0), allow};
}

std::string hyphenated(std::string s) {
    // For example "get_title" becomes "get-title", the form used after "allow-" or "deny-" in
    // identifiers.
    std::ranges::replace(s, '_', '-');
    return s;
}

std::set<std::string> commands_of(const platform::PermissionManifest& m) {
    // A set, so the allow and deny entries of one command count once; builtin:application's 30
    // permissions give 15 commands.
    std::set<std::string> out;
    for (auto& [id, e] : m.permissions) out.insert(governed(e).first);
    return out;
}

}  // namespace

TEST(PermissionManifests, TableOrderCountsAndFormationRule) {
    struct Row {
        const char* key;
        std::size_t commands, permissions, members;
    };
    // Rows are in ascending key order, the order in which the manifests are walked. Permissions
    // are twice the commands except for dialog, which has 10 over 3.
    const Row table[] = {
        {"builtin", 0, 0, 9},           {"builtin:application", 15, 30, 8}, {"builtin:event", 4, 8, 4},
        {"builtin:image", 5, 10, 5},    {"builtin:menu", 22, 44, 22},       {"builtin:path", 8, 16, 8},
        {"builtin:resource", 1, 2, 1},  {"builtin:tray-icon", 12, 24, 12},  {"builtin:web-view", 18, 36, 4},
        {"builtin:window", 78, 156, 28}, {"dialog", 3, 10, 3},              {"updater", 4, 8, 4},
    };
    auto manifests = permission_manifests();
    // Asserted first, because it is advanced once per row and would run past the end if the sizes
    // differed.
    ASSERT_EQ(manifests.size(), std::size(table));
    std::size_t commands = 0, permissions = 0, allows = 0, members = 0;
    auto it = manifests.begin();
    for (const Row& row : table) {
        SCOPED_TRACE(row.key);
        const auto& [key, m] = *it++;
        EXPECT_EQ(key, row.key);
        EXPECT_EQ(commands_of(m).size(), row.commands);
        EXPECT_EQ(m.permissions.size(), row.permissions);
        ASSERT_TRUE(m.default_set);
        EXPECT_EQ(m.default_set->identifier, "default");
        EXPECT_EQ(m.default_set->description, "");
        EXPECT_EQ(m.default_set->members.size(), row.members);
        EXPECT_TRUE(m.further_sets.empty());
        EXPECT_FALSE(m.global_scope_schema);
        // Listed order is kept, and it is not the sorted one.
        if (row.members > 1) {
            // A list of zero or one member is trivially sorted, so the check only means something
            // above one.
            EXPECT_FALSE(std::ranges::is_sorted(m.default_set->members));
        }

        // Once a deny is seen the flag stays set, so at the next line a later allow would give
        // true against false and fail.
        bool seen_deny = false;
        for (const auto& [id, e] : m.permissions) {
            SCOPED_TRACE(id);
            EXPECT_EQ(id, e.identifier);
            // None of the optional fields may be set on any entry.
            EXPECT_FALSE(e.description || e.scope_allowed || e.scope_denied || e.target_platforms || e.version);
            EXPECT_EQ(e.commands_allowed.size() + e.commands_denied.size(), 1u);
            auto [command, allow] = governed(e);
            EXPECT_TRUE(allow ? e.commands_denied.empty() : e.commands_allowed.empty());
            // Only lowercase letters and underscores, so hyphenated() yields the whole identifier
            // tail.
            EXPECT_TRUE(std::ranges::all_of(command, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; }));
            // All allow entries come before all deny entries.
            seen_deny = seen_deny || !allow;
            EXPECT_EQ(seen_deny, !allow);
            // Dialog is skipped because its question and confirmation identifiers govern
            // show_message.
            if (key != "dialog") {
                EXPECT_EQ(id, (allow ? "allow-" : "deny-") + hyphenated(command));
            }
            // The bool adds 0 or 1.
            allows += allow;
        }
        for (auto& member : m.default_set->members) {
            // The builtin default set lists other namespaces' qualified set names, not its own
            // permissions, of which it has none.
            if (key == "builtin") continue;
            auto found = m.permissions.find(member);
            ASSERT_NE(found, m.permissions.end()) << member;
            // Each default member must be an allow entry.
            EXPECT_TRUE(governed(found->second).second) << member;
        }
        commands += row.commands;
        permissions += m.permissions.size();
        members += m.default_set->members.size();
    }
    // The sums of the table's columns. For example, 0+15+4+5+22+8+1+12+18+78+3+4 gives 170; 172
    // allows are half of 344, so allows and denies match overall.
    EXPECT_EQ(commands, 170u);
    EXPECT_EQ(permissions, 344u);
    EXPECT_EQ(allows, 172u);
    EXPECT_EQ(members, 108u);
}

TEST(PermissionManifests, WhatTheDefaultSetsHold) {
    auto manifests = permission_manifests();
    // Copies the default set's member list; at() throws on an unknown key.
    auto members = [&](const std::string& key) { return manifests.at(key).default_set->members; };
    using List = std::vector<std::string>;

    EXPECT_EQ(members("builtin"),
              (List{"builtin:path:default", "builtin:event:default", "builtin:window:default",
                    "builtin:web-view:default", "builtin:application:default", "builtin:image:default",
                    "builtin:resource:default", "builtin:menu:default", "builtin:tray-icon:default"}));
    for (auto& qualified : members("builtin")) {
        // Splits at the last colon, so "builtin:web-view:default" gives namespace
        // "builtin:web-view" and set "default".
        auto colon = qualified.rfind(':');
        EXPECT_EQ(qualified.substr(colon + 1), manifests.at(qualified.substr(0, colon)).default_set->identifier);
    }

    // Partial sets: the queries (and internal toggles) but nothing that changes state.
    EXPECT_EQ(members("builtin:web-view"),
              (List{"allow-list-web-views", "allow-get-position", "allow-get-size", "allow-toggle-devtools"}));
    // Commands whose allow identifier is missing from the key's default set.
    auto left_out = [&](const std::string& key) {
        std::set<std::string> out;
        auto listed = members(key);
        for (auto& c : commands_of(manifests.at(key)))
            if (std::ranges::count(listed, "allow-" + hyphenated(c)) == 0) out.insert(c);
        return out;
    };
    // 15 commands against 8 members leaves these 7 out.
    EXPECT_EQ(left_out("builtin:application"),
              (std::set<std::string>{"show", "hide", "get_default_window_icon", "list_data_stores",
                                     "remove_data_store", "set_theme", "set_dock_visibility"}));
    for (auto& c : commands_of(manifests.at("builtin:window"))) {
        bool query = c.starts_with("get_") || c.starts_with("list_") || c == "toggle_maximize";
        // A window command is left out exactly when it is not a query, so membership and query
        // must differ.
        EXPECT_NE(left_out("builtin:window").contains(c), query) << c;
    }

    // Every other namespace's default set holds all its commands.
    for (const char* key : {"builtin:event", "builtin:image", "builtin:menu", "builtin:path", "builtin:resource",
                            "builtin:tray-icon", "updater"}) {
        std::set<std::string> expected;
        for (auto& c : commands_of(manifests.at(key))) expected.insert("allow-" + hyphenated(c));
        auto got = members(key);
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected) << key;
    }

    // The dialog plug-in: five pairs for three commands; questions and
    // confirmations govern the message command; its default set holds the
    // message, save and open permissions.
    auto& dialog = manifests.at("dialog");
    // Compared as a vector, so the listed order counts.
    EXPECT_EQ(members("dialog"), (List{"allow-show-message", "allow-pick-save-file", "allow-pick-open-files"}));
    for (const char* id : {"allow-show-question", "allow-show-confirmation", "allow-show-message"})
        EXPECT_EQ(dialog.permissions.at(id).commands_allowed, List{"show_message"}) << id;
    for (const char* id : {"deny-show-question", "deny-show-confirmation", "deny-show-message"})
        EXPECT_EQ(dialog.permissions.at(id).commands_denied, List{"show_message"}) << id;
}

TEST(PermissionManifests, ContextAuthorityGrantsNothing) {
    auto ctx = load_context(EmbeddedAssets{});
    auto& a = ctx.authority;
    // One per row of the first test's table.
    EXPECT_EQ(a.manifests.size(), 12u);
    EXPECT_TRUE(a.allowed.empty() && a.denied.empty() && a.command_scopes.empty() && a.global_scopes.empty());
    EXPECT_TRUE(a.command_scope_caches.empty());
    ASSERT_TRUE(a.global_scope_cache);
    EXPECT_TRUE(a.global_scope_cache->cache.empty());
    EXPECT_FALSE(a.app_acl);
    EXPECT_TRUE(ctx.config.app_section.security.capabilities.empty());
    // Refused for both a local and a remote origin, since nothing is granted.
    for (auto origin : {platform::Origin::local(), platform::Origin::remote("https://example.com/")})
        EXPECT_FALSE(a.resolve_access("dialog/show_message", "main", "main", origin));
}

TEST(PermissionManifests, PluginsCarryTheCommandsTheirManifestsDescribe) {
    // A presenter that never answers; building the plug-in needs one, but commands() presents
    // nothing.
    struct NoDialogs : platform::dialog::DialogPresenter {
        void present(platform::dialog::DialogRequest, platform::dialog::DialogDone) override {}
    };
    auto manifests = permission_manifests();
    std::unique_ptr<platform::Plugin> plugins[] = {
        platform::updater::updater_plugin_new(),
        platform::dialog::message_dialog_plugin_new(std::make_shared<NoDialogs>())};
    for (auto& plugin : plugins) {
        auto carried = plugin->commands();
        // The plug-in's name is its manifest key. Compared as sets, so order and duplicates are
        // ignored.
        EXPECT_EQ(std::set<std::string>(carried.begin(), carried.end()), commands_of(manifests.at(plugin->name())))
            << plugin->name();
    }
}
