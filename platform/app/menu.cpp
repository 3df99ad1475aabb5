/*
 * Wraps menu parts in Result; only menu_item_new_with_id can fail, and only on an empty
 * identifier.
 */
#include "platform/app/menu.hpp"

namespace platform {

Result<MenuItem> menu_item_new_with_id(std::string id, std::string text, bool enabled, std::string accelerator) {
    if (id.empty()) return fail("a menu item needs an identifier");
    return MenuItem{std::move(id), std::move(text), enabled, std::move(accelerator)};
}

Result<Submenu> submenu_new_with_items(std::string text, bool enabled,
                                       std::vector<std::variant<MenuItem, Submenu>> items) {
    // The submenu's id is left empty here, and its items are not checked.
    return Submenu{{}, std::move(text), enabled, std::move(items)};
}

Result<Menu> menu_new_with_items(std::vector<Submenu> submenus) { return Menu{std::move(submenus)}; }

}  // namespace platform
