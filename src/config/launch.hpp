#pragma once
// Starting a match: the INI files written from the settings, the tamper check armed, the game
// spawned with its launch URL and arguments, and 7 seconds later a word whether it still runs.

#include "core/app.hpp"
#include "platform/events.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw::config {

struct LaunchRequest {
    std::string version;
    std::string install_path;
    std::string server_ip;
    std::uint16_t server_port = 0;
    std::string username;
    std::optional<std::string> party_id;
    std::int32_t class_id = 0;
    std::int32_t skin_id = 0;
    std::int32_t head_id = 0;
    std::int32_t mount_id = 0;
    std::int32_t contrail_id = 0;
    std::int32_t map_marker_id = 0;
    bool fill_team_with_bots = false;
    bool fill_team_with_humans = false;  // accepted; changes nothing
    bool is_reconnect = false;
};

struct LaunchOptions {
    // How long after the spawn the post-launch check looks whether the game still runs.
    std::chrono::milliseconds post_launch_delay{7000};
};

inline constexpr std::string_view kGameExitedText = "Game process terminated unexpectedly after launch.";
// Logged when the post-launch check cannot wait for want of a thread.
inline constexpr const char* kMonitorRefusedLog =
    "[Launch] No thread is available to wait for the post-launch check: the game is checked at once";

// The voice pack that goes with a skin; 15283 for every skin without one of its own.
std::int32_t voice_pack_for_skin(std::int32_t skin_id);

// One plain folder name: not empty, not "." or "..", no "/", "\", ":" or control character.
bool is_plain_folder_name(std::string_view name);

// Why a text cannot go into the launch URL ("?", white space or a control character would add
// or split options), or none when it can.
bool fits_launch_url(std::string_view value);

// The server address followed by the loadout options.
std::string build_launch_url(const LaunchRequest& req, std::int32_t voice_pack);

// The game's arguments after the program.
std::vector<std::string> build_game_arguments(const LaunchRequest& req, std::uint32_t width, std::uint32_t height);

// Command body of launch_game. Events go to `window`.
Result<JsonText> launch_game(const LaunchRequest& req, App& app, platform::EventSink& window,
                             const std::shared_ptr<LogState>& log, const std::shared_ptr<FileWatcherState>& watcher,
                             const LaunchOptions& options = {});

// After the delay, "game-launch-success" when the process still exists, else
// "game-launch-failed" with kGameExitedText. Runs as a task on the app's runtime; when the
// runtime has no thread to wait with, the check runs at once and `log` gets kMonitorRefusedLog.
void monitor_launched_game(App& app, platform::EventSink& window, std::uint32_t pid,
                           std::chrono::milliseconds delay, LogState& log);

}  // namespace pw::config
