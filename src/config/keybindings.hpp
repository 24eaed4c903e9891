#pragma once
// The game's default key bindings: the full map of 33 commands (what the game's input file gets
// when the player saved none) and the list of the 19 rebindable commands shown by the settings
// screen, grouped in four categories.

#include "config/settings.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <string>
#include <utility>
#include <vector>

namespace pw::config {

struct KeyBinding {
    std::string command;
    std::string key;
    std::string display_name;
    std::string category;
    bool operator==(const KeyBinding&) const = default;
};

// Categories in display order, each with its records in display order.
using KeyBindingList = std::vector<std::pair<std::string, std::vector<KeyBinding>>>;

// A new map with the 33 default bindings; each call builds an independent map.
KeyMap default_keybindings();

// A new list: "Movement", "Combat", "Abilities", "Interaction" with 7, 4, 5 and 3 records.
KeyBindingList default_keybinding_info();

// Command body: the list as [[category, [{category, command, display_name, key}, ...]], ...].
Result<JsonText> get_keybinding_info();

}  // namespace pw::config
