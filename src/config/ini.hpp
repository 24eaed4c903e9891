#pragma once
// The game's INI files: the one-key edit, CR LF line ends, the volume and aspect-ratio keys of
// DefaultGame.ini and RealmGame.ini, and the graphics preset written as RealmSystemSettings.ini.

#include "config/settings.hpp"
#include "core/states.hpp"
#include "support/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pw::platform {
class Dir;
}

namespace pw::config {

// The most a game INI file read by the launcher may hold; a larger one is refused.
inline constexpr std::size_t kIniReadLimit = 16 * 1024 * 1024;

// Every CR LF becomes LF, then every LF becomes CR LF; a lone CR stays.
std::string normalize_crlf(std::string_view text);

// Replaces the first line that starts with "{key}=" (at the text's start or after an LF) by
// "{key}={value}"; otherwise inserts the line directly under "[TgGame.TgClientSettings]", or
// appends that section with the line.
void set_ini_key(std::string& text, std::string_view key, std::string_view value);

// A volume text as the game wants it: parsed as a number ("0.5" when absent or not a number)
// and written with six decimals.
std::string format_volume(const std::optional<std::string>& text);

// Whether a value can stand inside one INI line (no CR, LF or NUL).
bool fits_ini_line(std::string_view value);

// The field's text, or `fallback` when it is absent. A value that cannot stand inside one INI
// line gives `fallback` too, and a log line names the field.
std::string ini_value(const std::optional<std::string>& value, std::string_view fallback, std::string_view field,
                      LogState& log);

// Sets the four volume keys and DesiredAspectRatio in the existing INI file `name` of the open
// folder. Only a regular file of at most kIniReadLimit bytes is read and replaced: a link, a
// FIFO, a device or a folder under the name fails the read and nothing changes.
Status apply_game_settings_to_ini(const platform::Dir& dir, std::string_view name, const GameSettings& settings,
                                  LogState& log);
// The same for the file at `path` (its folder reached by path).
Status apply_game_settings_to_ini(const std::string& path, const GameSettings& settings, LogState& log);

// Writes the preset's text (CR LF line ends) as RealmSystemSettings.ini in the config folder.
Status write_system_preset(const platform::Dir& config_dir, std::string_view preset_id);
Status write_system_preset(const std::string& config_dir, std::string_view preset_id);

// Replaces the game INI file `name` of the open folder whole through a temporary file beside it
// and a rename: the old file stays whole when the write fails, and keeps its permission bits.
// Anything but a regular file under the name (a link, a FIFO, a device) is refused and stays as
// it is. The error is the system's text or the refusal.
Status write_ini_file(const platform::Dir& dir, std::string_view name, std::string_view bytes);

}  // namespace pw::config
