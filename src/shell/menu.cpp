/*
 * Looks up menu ids in the kOwnMenuItems table to send their events to the page, and translates
 * accelerators into GTK's notation.
 */
#include "shell/menu.hpp"

#include <cctype>
#include <string>

#include "core/application.hpp"

namespace folionest::shell {

std::optional<std::string_view> menu_event_for(std::string_view itemId) {
    for (const auto& item : kOwnMenuItems)
        if (item.id == itemId) return item.event;
    return std::nullopt;
}

void handle_menu_event(const core::ApplicationHandle& app, std::string_view itemId) {
    auto event = menu_event_for(itemId);
    // An unknown id and a handle whose emit is unset both end here, since calling an empty
    // std::function would throw.
    if (!event || !app.emit) return;
    app.emit(std::string(*event), OrderedJson(nullptr));
}

std::optional<std::string> gtk_accelerator(std::string_view accelerator) {
    std::string out;
    std::string_view rest = accelerator;
    while (true) {
        auto plus = rest.find('+');
        // Without a plus, this takes all that is left, which must be the key. "CmdOrCtrl+N" gives
        // "<Primary>", then "n"; "Ctrl+" leaves an empty key and yields nothing.
        std::string_view part = rest.substr(0, plus);
        if (plus == std::string_view::npos) {
            if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0])))
                return out + static_cast<char>(std::tolower(static_cast<unsigned char>(part[0])));
            if (!part.empty() && part.size() <= 3 && (part[0] == 'F'))
                return out + std::string(part);
            return std::nullopt;
        }
        if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl") out += "<Primary>";
        else if (part == "Shift") out += "<Shift>";
        else if (part == "Alt") out += "<Alt>";
        else return std::nullopt;
        rest = rest.substr(plus + 1);
    }
}

}  // namespace folionest::shell
