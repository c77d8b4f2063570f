#pragma once
// The application menu's own items and the events they send to the page.
#include <array>
#include <optional>
#include <string_view>

#include "core/application.hpp"

namespace folionest::shell {

struct MenuItemSpec {
    std::string_view id;
    std::string_view caption;
    std::string_view accelerator;  // "CmdOrCtrl+Shift+O"
    std::string_view event;
};

inline constexpr std::array<MenuItemSpec, 6> kOwnMenuItems = {{
    {"new_book", "New Book...", "CmdOrCtrl+N", "folionest:new-book"},
    {"open_book", "Open Book...", "CmdOrCtrl+O", "folionest:open-book"},
    {"open_previous", "Open Previous...", "CmdOrCtrl+Alt+O", "folionest:open-previous"},
    {"import_book_archive", "Import Book...", "CmdOrCtrl+Shift+O", "folionest:import-book-archive"},
    {"export_book_archive", "Export Current Book...", "CmdOrCtrl+Shift+E", "folionest:export-book-archive"},
    {"rebuild_index", "Rebuild Index", "CmdOrCtrl+R", "folionest:rebuild-index"},
}};

// The event of an own item, matched byte for byte; nothing for any other id.
std::optional<std::string_view> menu_event_for(std::string_view itemId);

// Sends the item's event with a null payload; other ids do nothing.
void handle_menu_event(const core::ApplicationHandle& app, std::string_view itemId);

// "CmdOrCtrl+Shift+O" in GTK's notation, "<Primary><Shift>o".
std::optional<std::string> gtk_accelerator(std::string_view accelerator);

}  // namespace folionest::shell
