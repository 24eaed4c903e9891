#pragma once
// The game-files command bodies the command table binds.

#include "support/json.hpp"
#include "support/result.hpp"

#include <string>

namespace pw {
class App;
struct ApiState;
struct LogState;
struct SettingsState;
}  // namespace pw

namespace pw::files {

// The installation state: {"status","currentVersion","latestVersion","baseUrl"}.
Result<JsonText> check_for_game_updates(SettingsState& settings, ApiState& api, LogState& log, const App& app);

// Replaces the selected version's DeDor.u with the published copy; null, or a rejection text.
Result<JsonText> update_tgmod(const App& app, SettingsState& settings, ApiState& api, LogState& log);

// Tells the backend this player's installation failed its check; null on a 2xx answer.
Result<JsonText> report_verification_failure(ApiState& api, LogState& log, const std::string& username,
                                             const std::string& instance_id);

}  // namespace pw::files
