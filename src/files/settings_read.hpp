#pragma once
// The two settings the game-files commands read, copied out under the settings lock.

#include "support/result.hpp"

#include <optional>
#include <string>

namespace pw {
class App;
struct SettingsState;
}  // namespace pw

namespace pw::files {

struct InstallChoice {
    std::optional<std::string> selected_version;
    std::string install_path;  // the saved folder, or the default one
};

// Fails only when the settings lock is poisoned.
Result<InstallChoice> read_install_choice(SettingsState& settings, const App& app);

}  // namespace pw::files
