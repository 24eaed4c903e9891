#pragma once
// The game's input configuration, DefaultInput.ini, generated whole from the launcher's
// embedded template: the mouse and aim settings and the player's key map.

#include "config/settings.hpp"
#include "core/states.hpp"
#include "support/result.hpp"

#include <string>
#include <string_view>

namespace pw::platform {
class Dir;
}

namespace pw::config {

// The template: LF line ends, no line break after the last line, five placeholders.
std::string_view input_template();

// The file's text (CR LF line ends) from a template. The key map is the record's, or
// `default_map` when the record has none; the block of the map's bindings goes at the end of
// [TgGame.TgPlayerInput], whose template lines binding a mapped command are dropped. Values and
// bindings that cannot stand inside one INI line are replaced by their defaults (logged).
std::string render_input_bindings(std::string_view tmpl, const GameSettings& settings,
                                  const KeyMap& default_map, LogState& log);

// Writes DefaultInput.ini in the config folder from the embedded template, replacing a regular
// file there (anything else under the name is refused, see write_ini_file).
Status write_input_bindings(const platform::Dir& config_dir, const GameSettings& settings, LogState& log);
Status write_input_bindings(const std::string& config_dir, const GameSettings& settings, LogState& log);

}  // namespace pw::config
