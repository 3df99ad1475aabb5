/*
 * Turns a table of namespaces into one permission manifest per namespace, keyed by the namespace
 * name. Each command gets an allow- and a deny- entry, and the extra pairs add entries whose name
 * differs from the command they govern. Each manifest's set named default lists the allow- entries
 * of the first default_count commands. The umbrella namespace adds the default sets of the
 * built-in namespaces to its own. The table order therefore matters: default commands must come
 * first.
 */
#include "config/permissions.hpp"

#include <initializer_list>
#include <span>

namespace sorrelkit {

namespace {

using Names = std::initializer_list<std::string_view>;

// One namespace: its commands, those of its default set first and in that
// set's order; how many of them the default set holds; and extra allow/deny
// pairs named apart from the command they govern.
struct NamespaceTable {
    std::string_view key;
    Names commands;
    // Tables that give only a key and commands get every command in the default set, as the event,
    // image, menu, path, resource, tray-icon and updater entries do.
    std::size_t default_count = commands.size();
    std::initializer_list<std::pair<std::string_view, std::string_view>> extra_pairs = {};
};

// The umbrella holds no permission of its own, only the default sets of the
// built-in namespaces.
const std::string_view UMBRELLA_DEFAULTS[] = {
    "builtin:path:default",     "builtin:event:default",       "builtin:window:default",
    "builtin:web-view:default", "builtin:application:default", "builtin:image:default",
    "builtin:resource:default", "builtin:menu:default",        "builtin:tray-icon:default"};

// default_count must not exceed the number of commands, since the default set is read as a span of
// that length from the start. For example, 8 for application takes get_version through
// get_multiwindow_support.
const NamespaceTable NAMESPACES[] = {
    {BUILTIN_NAMESPACE, {}, 0},
    {"builtin:application",
     {"get_version", "get_name", "get_framework_version", "get_identifier", "get_installer_kind", "add_listener",
      "remove_listener", "get_multiwindow_support",
      // not in the default set
      "show", "hide", "get_default_window_icon", "list_data_stores", "remove_data_store", "set_theme",
      "set_dock_visibility"},
     8},
    {"builtin:event", {"subscribe", "unsubscribe", "publish", "publish_to"}},
    {"builtin:image", {"create_from_pixels", "create_from_bytes", "create_from_file", "get_pixels", "get_size"}},
    {"builtin:menu",
     {"create", "append_item", "prepend_item", "insert_item", "remove_item", "remove_item_at", "remove_all_items",
      "list_items", "find_item", "show_popup", "get_text", "set_text", "get_enabled", "set_enabled",
      "set_accelerator", "get_checked", "set_checked", "set_icon", "set_app_menu", "set_window_menu",
      "set_help_menu", "set_window_list_menu"}},
    {"builtin:path",
     {"get_known_folder", "resolve_path", "normalize_path", "join_paths", "get_parent", "get_extension",
      "get_file_name", "check_absolute"}},
    {"builtin:resource", {"release"}},
    {"builtin:tray-icon",
     {"create", "find", "remove", "set_icon", "set_icon_template", "set_icon_folder", "set_menu",
      "set_menu_on_left_click", "set_tooltip", "set_title", "set_visible", "get_bounds"}},
    {"builtin:web-view",
     {"list_web_views", "get_position", "get_size", "toggle_devtools",
      // not in the default set
      "create", "close", "show", "hide", "set_position", "set_size", "set_focus", "set_zoom", "set_background_color",
      "set_auto_resize", "move_to_window", "clear_browsing_data", "navigate", "print"},
     4},
    {"builtin:window",
     {// the read-only queries and the internal maximize toggle
      "list_windows", "get_scale_factor", "get_inner_position", "get_outer_position", "get_inner_size",
      "get_outer_size", "get_fullscreen", "get_minimized", "get_maximized", "get_focused", "get_decorated",
      "get_resizable", "get_maximizable", "get_minimizable", "get_closable", "get_visible", "get_enabled",
      "get_always_on_top", "get_title", "get_current_monitor", "get_primary_monitor", "get_all_monitors",
      "get_monitor_at_point", "get_cursor_position", "get_theme", "get_activity_name", "get_scene_identifier",
      "toggle_maximize",
      // not in the default set: everything that changes a window
      "create", "close", "destroy", "show", "hide", "set_focus", "minimize", "unminimize", "maximize", "unmaximize",
      "center", "request_attention", "set_title", "set_position", "set_size", "set_min_size", "set_max_size",
      "set_fullscreen", "set_decorated", "set_resizable", "set_maximizable", "set_minimizable", "set_closable",
      "set_enabled", "set_focusable", "set_always_on_top", "set_always_on_bottom", "set_visible_on_all_workspaces",
      "set_content_protected", "set_skip_taskbar", "set_shadow", "set_theme", "set_icon", "set_background_color",
      "set_effects", "set_title_bar_style", "set_progress", "set_badge_count", "set_badge_text", "set_overlay_icon",
      "set_cursor_icon", "set_cursor_visible", "set_cursor_grab", "set_cursor_position", "set_ignore_cursor_events",
      "start_move_drag", "start_resize_drag", "set_owner", "set_button_position", "set_prevent_overflow"},
     28},
    // Questions and confirmations are message dialogs with other buttons, so
    // their permissions govern the message command.
    {DIALOG_PLUGIN_NAME,
     {"show_message", "pick_save_file", "pick_open_files"},
     3,
     {{"show-question", "show_message"}, {"show-confirmation", "show_message"}}},
    {UPDATER_PLUGIN_NAME, {"check_for_update", "download_update", "install_update", "download_and_install_update"}},
};

// "allow-" or "deny-" and the command name with hyphens for underscores.
std::string permission_name(std::string_view prefix, std::string_view command) {
    // For example, ("allow-", "get_version") gives "allow-get-version". Extra names such as
    // "show-question" already use hyphens and pass through unchanged.
    std::string out(prefix);
    for (char c : command) out += c == '_' ? '-' : c;
    return out;
}

// The command goes into the allowed or the denied list, never both, so each entry governs exactly
// one command.
platform::PermissionEntry entry(std::string identifier, std::string_view command, bool allow) {
    platform::PermissionEntry e;
    e.identifier = std::move(identifier);
    (allow ? e.commands_allowed : e.commands_denied).emplace_back(command);
    return e;
}

void insert_pair(std::map<std::string, platform::PermissionEntry>& permissions, std::string_view name,
                 std::string_view command) {
    // Writes the allow- entry first, then the deny- entry. map::emplace leaves an existing key
    // alone, so if a name repeated an earlier one, the first entry would be kept.
    for (bool allow : {true, false}) {
        std::string id = permission_name(allow ? "allow-" : "deny-", name);
        permissions.emplace(id, entry(id, command, allow));
    }
}

}  // namespace

std::map<std::string, platform::PermissionManifest> permission_manifests() {
    std::map<std::string, platform::PermissionManifest> manifests;
    for (const auto& ns : NAMESPACES) {
        std::string key(ns.key);
        // Only the set's name is given; its other two fields start empty, and members are filled
        // below.
        platform::PermissionSet defaults{"default", "", {}};
        if (ns.key == BUILTIN_NAMESPACE)
            defaults.members.assign(std::begin(UMBRELLA_DEFAULTS), std::end(UMBRELLA_DEFAULTS));
        for (auto command : std::span(ns.commands.begin(), ns.default_count))
            defaults.members.push_back(permission_name("allow-", command));
        std::map<std::string, platform::PermissionEntry> permissions;
        for (auto command : ns.commands) insert_pair(permissions, command, command);
        // For the dialog plug-in this adds allow-show-question, deny-show-question,
        // allow-show-confirmation and deny-show-confirmation, all governing show_message.
        for (auto [name, command] : ns.extra_pairs) insert_pair(permissions, name, command);
        // The last two manifest fields are left empty.
        manifests.emplace(std::move(key), platform::PermissionManifest{std::move(defaults), std::move(permissions), {},
                                                                       std::nullopt});
    }
    return manifests;
}

}  // namespace sorrelkit
