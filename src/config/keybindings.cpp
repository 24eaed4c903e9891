/*
 * Keeps the game's default key bindings in one row table and builds three views from it: the full
 * command-to-key map, the rebindable commands grouped by category, and that grouping as JSON text.
 * Rows with an empty category add only map entries.
 */
#include "config/keybindings.hpp"

#include <array>
#include <string_view>

namespace pw::config {

namespace {

struct Row {
    std::string_view command, key, display_name, category;  // display_name empty: map only
};

// The rebindable commands first, in display order, then the ones only the map carries.
constexpr std::array<Row, 33> kRows{{
    {"GBA_MoveForward", "W", "Move Forward", "Movement"},
    {"GBA_MoveBackward", "S", "Move Backward", "Movement"},
    {"GBA_StrafeLeft", "A", "Strafe Left", "Movement"},
    {"GBA_StrafeRight", "D", "Strafe Right", "Movement"},
    {"GBA_Jump", "SpaceBar", "Jump", "Movement"},
    {"GBA_Crouch", "LeftControl", "Crouch", "Movement"},
    {"GBA_AutoRun", "NumLock", "Auto Run", "Movement"},
    {"GBA_Fire", "LeftMouseButton", "Fire", "Combat"},
    {"GBA_CancelFire", "RightMouseButton", "Aim/Cancel Fire", "Combat"},
    {"GBA_Reload", "R", "Reload", "Combat"},
    {"GBA_Ping", "MiddleMouseButton", "Ping", "Combat"},
    {"GBA_Ability_1", "Three", "Ability 1", "Abilities"},
    {"GBA_Ability_2", "Four", "Ability 2", "Abilities"},
    {"GBA_Ability_3", "G", "Consume Armor Potion", "Abilities"},
    {"GBA_Ability_4", "H", "Consume Health Potion", "Abilities"},
    {"GBA_Ability_5", "F", "Movement Ability", "Abilities"},
    {"GBA_LootItem", "E", "Loot/Interact", "Interaction"},
    {"GBA_Disenchant", "X", "Disenchant", "Interaction"},
    {"GBA_Mount", "Z", "Mount", "Interaction"},
    {"GBA_Escape", "Escape", "", ""},
    {"GBA_LootMenu", "I", "", ""},
    {"GBA_Scoreboard", "Tab", "", ""},
    {"GBA_ShowDetails", "M", "", ""},
    {"GBA_PushToTalk", "T", "", ""},
    {"GBA_VGS", "Y", "", ""},
    {"GBA_CosmeticWheel", "V", "", ""},
    {"GBA_TacticalWheel", "B", "", ""},
    {"GBA_ChatterWheel", "C", "", ""},
    {"GBA_ChangeWeapon_1", "One", "", ""},
    {"GBA_ChangeWeapon_2", "Two", "", ""},
    {"GBA_NextWeapon", "MouseScrollUp", "", ""},
    {"GBA_PrevWeapon", "MouseScrollDown", "", ""},
    {"GBA_Toggle3pFreeCam", "LeftAlt", "", ""},
}};

}  // namespace

KeyMap default_keybindings() {
    KeyMap m;
    // Each of the 33 rows adds an entry, including the rows with no display name.
    for (const auto& r : kRows) m.emplace(r.command, r.key);
    return m;
}

KeyBindingList default_keybinding_info() {
    KeyBindingList list;
    for (const auto& r : kRows) {
        // Rows with an empty category belong only to the map and are left out of the list.
        if (r.category.empty()) continue;
        // Grouping relies on a category's rows being adjacent in kRows; a category that reappeared
        // later would start a second group.
        if (list.empty() || list.back().first != r.category) list.emplace_back(std::string(r.category), std::vector<KeyBinding>{});
        list.back().second.push_back(
            {std::string(r.command), std::string(r.key), std::string(r.display_name), std::string(r.category)});
    }
    return list;
}

Result<JsonText> get_keybinding_info() {
    // The first element comes out as ["Movement",
    // [{"category":"Movement","command":"GBA_MoveForward","display_name":"Move
    // Forward","key":"W"}, ...]].
    Json out = Json::array();
    for (const auto& [category, records] : default_keybinding_info()) {
        Json items = Json::array();
        for (const auto& b : records) {
            // A generic value: members come out sorted by key.
            items.push_back(Json{{"command", b.command}, {"key", b.key}, {"display_name", b.display_name},
                                 {"category", b.category}});
        }
        // Each group is a two-element array, category then records, so the category order survives
        // where an object's sorted keys would not keep it.
        out.push_back(Json::array({category, std::move(items)}));
    }
    return to_text(out);
}

}  // namespace pw::config
