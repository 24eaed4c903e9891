#pragma once
// The launcher settings record (core/settings.hpp) and the readers of its JSON values.

#include "core/settings.hpp"

#include "support/json.hpp"
#include "support/result.hpp"

namespace pw::config {

// A GameSettings record from a JSON value (the `settings` argument): an object of the eleven
// keys, or an array of exactly eleven values. Error texts are the JSON reader's.
Result<GameSettings> game_settings_from_value(const Json& v);

// A key map from a JSON value (the `keybindings` argument): an object whose members are texts.
Result<KeyMap> key_map_from_value(const Json& v);

}  // namespace pw::config
