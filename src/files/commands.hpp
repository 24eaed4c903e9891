#pragma once
// The game-files command bodies the command table binds. Those that wait for the update server or
// the backend are tasks; their reference parameters must outlive the task.

#include "support/json.hpp"
#include "support/result.hpp"
#include "support/task.hpp"

#include <string>

namespace pw {
class App;
struct ApiState;
struct LogState;
struct SettingsState;
}  // namespace pw

namespace pw::files {

// The installation state: {"status","currentVersion","latestVersion","baseUrl"}.
Task<Result<JsonText>> check_for_game_updates(SettingsState& settings, ApiState& api, LogState& log, const App& app);

// Replaces the selected version's DeDor.u with the published copy; null, or a rejection text.
Task<Result<JsonText>> update_tgmod(const App& app, SettingsState& settings, ApiState& api, LogState& log);

// Tells the backend this player's installation failed its check; null on a 2xx answer.
Task<Result<JsonText>> report_verification_failure(ApiState& api, LogState& log, const std::string& username,
                                                   const std::string& instance_id);

}  // namespace pw::files
