#pragma once
// The launcher settings file "pellwick_launcher_settings.json" in the application's
// configuration folder, with its fallback in the working directory.

#include "config/settings.hpp"
#include "support/result.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace pw::config {

inline constexpr const char* kSettingsFileName = "pellwick_launcher_settings.json";

// The record used when no file could be loaded.
LauncherSettings default_launcher_settings(const App& app);

// The file's path. Never fails: an undeterminable configuration folder, or one that cannot be
// created, gives "./pellwick_launcher_settings.json" with a note on standard error.
std::string settings_file_path(const App& app);

// Writes the whole record; errors are "Failed to create config dir: {}", "Serialize error: {}"
// or "Write error: {}". The old file stays whole until the new one is complete.
Status save_launcher_settings(const App& app, const LauncherSettings& s);


// A path as text: bytes that are not UTF-8 become U+FFFD.
std::string lossy_text(std::string_view bytes);

}  // namespace pw::config
