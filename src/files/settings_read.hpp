#pragma once
// The two settings the game-files commands read, copied out under the settings lock.

#include "support/result.hpp"
#include "support/task.hpp"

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

// The same for a task, awaited on the blocking pool: a save holds the settings lock across its
// write and flush, so a read of the settings may wait for a disk.
Task<Result<InstallChoice>> read_install_choice_on_pool(SettingsState& settings, const App& app);

}  // namespace pw::files
