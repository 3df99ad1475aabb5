/*
 * Plain data for a menu tree, in which a Submenu holds items and further submenus through a
 * variant; the factories in menu.cpp wrap these types in Result.
 */
#pragma once
// Menus: a bar of submenus holding items with identifiers.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/app/error.hpp"

namespace platform {

// menu_id_equals compares this id by exact text.
struct MenuEvent {
    std::string id;
};

// menu_item_new_with_id rejects an empty id.
struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    std::string accelerator;  // empty: none
};

struct Submenu {
    std::string id;  // assigned when empty
    std::string text;
    bool enabled = true;
    std::vector<std::variant<MenuItem, Submenu>> items;
};

struct Menu {
    std::vector<Submenu> submenus;
};

Result<MenuItem> menu_item_new_with_id(std::string id, std::string text, bool enabled, std::string accelerator = {});
Result<Submenu> submenu_new_with_items(std::string text, bool enabled, std::vector<std::variant<MenuItem, Submenu>> items);
Result<Menu> menu_new_with_items(std::vector<Submenu> submenus);

inline bool menu_id_equals(const MenuEvent& event, std::string_view id) { return event.id == id; }

}  // namespace platform
