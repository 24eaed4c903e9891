#pragma once
// The JSON forms of the settings records: the pretty file form, the compact reply form, the
// readers of the settings file (with line and column in their messages) and the debug text of
// GameSettings used in log lines.

#include "config/settings.hpp"
#include "support/json.hpp"
#include "support/json_reader.hpp"
#include "support/result.hpp"

#include <string>
#include <string_view>

namespace pw::config {

// A key map as an object, its members in the map's order.
OJson key_map_json(const KeyMap& m);

// Every member written, absent values as null, in declaration order.
OJson game_settings_json(const GameSettings& gs);
OJson launcher_settings_json(const LauncherSettings& s);

// The settings file's layout: two-space indentation, no line feed after the last brace.
std::string launcher_settings_pretty(const LauncherSettings& s);

// Readers over a parsed document: the map form or the array form of each record. Missing
// members are absent, unknown ones skipped, a repeated member is refused.
Result<GameSettings> read_game_settings(const jsonr::Node& n);
Result<LauncherSettings> read_launcher_settings(const jsonr::Node& n);

// The settings file's text to a record; messages carry the line and column.
Result<LauncherSettings> parse_launcher_settings(std::string_view text);

// One line: GameSettings { mouse_sensitivity: Some("15"), ..., keybindings: Some({"a": "b"}), ... }
std::string debug_text(const GameSettings& gs);

}  // namespace pw::config
