/*
 * Launches the game. launch_game checks the request and writes the input, system-preset and game
 * INI files in the version's config folder. It then arms the tamper check, builds the command line
 * and spawns the executable. monitor_launched_game later tells the window whether the process is
 * still alive after a delay. A global mutex lets only one launch run at a time, from the checks up
 * to the spawn. The launch URL is the server address followed by ?name=value options, so
 * fits_launch_url screens each free-text value that goes into it.
 */
#include "config/launch.hpp"

#include "config/ini.hpp"
#include "config/input.hpp"
#include "config/tamper.hpp"
#include "platform/dir.hpp"
#include "platform/process.hpp"
#include "support/text.hpp"

#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace pw::config {

namespace fs = std::filesystem;

namespace {

struct VoicePack {
    std::int32_t pack;
    std::initializer_list<std::int32_t> skins;
};

// Built once, on first use, by turning the pack-to-skins rows into a skin-to-pack map; a skin
// listed under two packs would take the later pack.
const std::unordered_map<std::int32_t, std::int32_t>& voice_table() {
    static const auto* table = [] {
        const VoicePack packs[] = {
            {23302, {23254, 23466, 24404, 24537, 24563}},
            {23303, {14173, 23724, 24398, 24540, 24566}},
            {23304, {23255, 23472, 24644, 24649, 24650}},
            {23305, {23256, 24405, 24539, 24565}},
            {23306, {23297, 24406, 24538, 24564}},
            {23429, {23416, 23417, 23418, 23419, 23420, 24295, 24296, 24297}},
            {23430, {23350, 23387, 23388, 23389, 23390, 24004}},
            {23531, {23512}},
            {23532, {23517}},
            {23541, {23561, 24098}},
            {23549, {23514}},
            {23695, {24330}},
            {23696, {23683, 23685, 23686, 23687}},
            {23697, {23681, 24332}},
            {23698, {23555, 23557, 23558, 23559, 24014}},
            {23699, {23675}},
            {23700, {23682}},
            {23701, {23526, 23937, 23938, 23939, 24015}},
            {23728, {23525, 24264, 24333, 24361, 24521, 24676, 24677}},
            {23729, {23676, 23678, 23679, 23680}},
            {24017, {23946}},
            {24018, {23674, 24331, 24572}},
            {24076, {23723}},
            {24077, {23863, 24013}},
            {24078, {23862}},
            {24135, {23859, 24573}},
            {24136, {23967}},
            {24137, {23966, 24291}},
            {24184, {24006, 24007, 24008, 24009}},
            {24185, {24102, 24103, 24104, 24105}},
            {24186, {24005, 24262, 24362}},
            {24187, {24003}},
            {24195, {24129}},
            {24244, {23934}},
            {24250, {24240}},
            {24292, {24270, 24271, 24272}},
            {24294, {24576, 24651}},
            {24653, {24574}},
        };
        // The map is allocated and never freed, so the returned reference stays valid even during
        // static destruction.
        auto* t = new std::unordered_map<std::int32_t, std::int32_t>();
        for (const auto& p : packs)
            for (auto skin : p.skins) (*t)[skin] = p.pack;
        return t;
    }();
    return *table;
}

// Launches are serialised up to the spawn: two never interleave their INI writes and baselines.
std::mutex& launch_mutex() {
    static std::mutex m;
    return m;
}

// Decodes one UTF-8 character at `i` (the text is valid UTF-8: it came from JSON).
char32_t next_char(std::string_view s, std::size_t& i) {
    auto c = static_cast<unsigned char>(s[i]);
    // The sequence length comes from the lead byte; a stray continuation byte, or a sequence cut
    // short by the end of the text, counts as one byte. For example, C3 A9 gives length 2 and 0x03
    // << 6 | 0x29 = 0xE9.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + len > s.size()) len = 1;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

bool is_space_or_control(char32_t cp) {
    // Covers C0 controls, DEL and C1 controls, then the space characters listed below and U+2000
    // to U+200A.
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return true;
    switch (cp) {
        case 0x20: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string invalid_url_value_text(std::string_view what) {
    return "Invalid " + std::string(what) + ": it must not contain '?', white space or control characters.";
}

Status emit_failure(platform::EventSink& window, LogState& log, const std::string& text) {
    log.line("[Launch] ERROR: " + log_safe(text));
    window.emit("game-launch-failed", json_string(text));
    return err(text);
}

}  // namespace

std::int32_t voice_pack_for_skin(std::int32_t skin_id) {
    const auto& t = voice_table();
    auto it = t.find(skin_id);
    // Skins not in the table get the pack 15283.
    return it == t.end() ? 15283 : it->second;
}

bool is_plain_folder_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The separators '/', '\\' and ':' are refused, so the name cannot step into another folder or
    // name a drive.
    if (name.find_first_of("/\\:") != std::string_view::npos) return false;
    return !has_control_char(name);
}

bool fits_launch_url(std::string_view value) {
    for (std::size_t i = 0; i < value.size();) {
        // '?' is checked as a byte before decoding because it starts the next URL option.
        if (value[i] == '?') return false;
        if (is_space_or_control(next_char(value, i))) return false;
    }
    return true;
}

std::string build_launch_url(const LaunchRequest& r, std::int32_t voice_pack) {
    std::string url = r.server_ip;
    url += "?custom_name=" + r.username;
    // Without a party id, the party is solo_ plus the username; user p1 gets ?partyid=solo_p1.
    url += "?partyid=" + (r.party_id ? *r.party_id : "solo_" + r.username);
    url += "?classid=" + std::to_string(r.class_id);
    url += "?skinid=" + std::to_string(r.skin_id);
    url += "?headid=" + std::to_string(r.head_id);
    url += "?mountid=" + std::to_string(r.mount_id);
    url += "?contrailid=" + std::to_string(r.contrail_id);
    url += "?mapmarkerid=" + std::to_string(r.map_marker_id);
    url += "?voicepackid=" + std::to_string(voice_pack);
    url += std::string("?fillmyteam=") + (r.fill_team_with_bots ? "true" : "false");
    if (r.is_reconnect) url += "?reconnecting=true";
    return url;
}

std::vector<std::string> build_game_arguments(const LaunchRequest& r, std::uint32_t width, std::uint32_t height) {
    // The URL must come first. The width and height are the caller's: either the monitor's size or
    // 1920x1080.
    return {build_launch_url(r, voice_pack_for_skin(r.skin_id)),
            "resx=" + std::to_string(width),
            "resy=" + std::to_string(height),
            "-seekfreeloadingpcconsole",
            "-nohomedir",
            "-port=" + std::to_string(r.server_port)};
}

void monitor_launched_game(App& app, platform::EventSink& window, std::uint32_t pid,
                           std::chrono::milliseconds delay, LogState& log) {
    platform::ProcessTable* table = app.services().processes;
    // window is captured by reference, so the sink must outlive the delayed check.
    auto check = [table, &window, pid] {
        if (table->exists(pid))
            window.emit("game-launch-success", json_string(""));
        else
            window.emit("game-launch-failed", json_string(std::string(kGameExitedText)));
    };
    // The wait holds no thread. When the system gives no thread for it, the page still gets its
    // answer, at once, from what the process table says now: the game runs, and a failure would
    // have the page leave the queue the game is joining.
    if (app.runtime().spawn_after(delay, check)) return;
    log.line(kMonitorRefusedLog);
    check();
}

Result<JsonText> launch_game(const LaunchRequest& req, App& app, platform::EventSink& window,
                             const std::shared_ptr<LogState>& log_state, const std::shared_ptr<FileWatcherState>& watcher,
                             const LaunchOptions& options) {
    LogState& log = *log_state;
    // Held through every INI write and the tamper baseline, and released right after the spawn.
    std::unique_lock serial(launch_mutex());

    log.line("========================================");
    log.line("[Launch] Initiating game launch for user: '" + log_safe(req.username) + "'");

    // Values go into the launch URL verbatim, so none may add or split an option.
    const std::pair<std::string_view, const std::string*> url_values[] = {
        {"server address", &req.server_ip}, {"username", &req.username}};
    for (const auto& [what, value] : url_values)
        if (!fits_launch_url(*value)) return emit_failure(window, log, invalid_url_value_text(what)).take_error();
    if (req.party_id && !fits_launch_url(*req.party_id))
        return emit_failure(window, log, invalid_url_value_text("party id")).take_error();
    // Only control characters are refused in the install path; separators are expected there.
    if (has_control_char(req.install_path))
        return emit_failure(window, log, "Invalid install path: it must not contain control characters.").take_error();

    // A version that is not one plain folder name is never installed.
    const bool plain = is_plain_folder_name(req.version);
    // For a version that is not a plain name, these paths serve only the not-found message, and
    // the launch fails before any write.
    const fs::path version_dir = plain ? fs::path(req.install_path) / req.version : fs::path(req.install_path);
    const fs::path exe = plain ? version_dir / "Vaded-Iredad/Binaries/Win64/Realm.exe"
                               : fs::path(req.install_path) / req.version / "Vaded-Iredad/Binaries/Win64/Realm.exe";

    // The executable must exist before anything in the config folder is touched.
    if (!plain || !platform::stat_path(exe.string(), true))
        return emit_failure(window, log, "Game executable not found: " + exe.string()).take_error();
    // A downloaded game may lack the run bit its system needs. It is set before the watcher starts,
    // so the launcher's own change is no tampering; when it cannot be set, the spawn says why.
    (void)app.services().spawner->make_runnable(version_dir.string(), exe.lexically_relative(version_dir).string());

    // Every read and write below goes through the config folder opened here: each folder from
    // the version folder down is reached without following a link, so nothing outside the
    // version folder is read, created, changed or re-moded.
    auto version_folder = platform::Dir::open(version_dir.string());
    // These folder errors go back to the caller only, with no window event or log line.
    if (!version_folder) return err("Failed to create config dir: " + version_dir.string() + ": " + version_folder.error());
    auto config_dir = version_folder->open_dirs("Vaded-Iredad/RealmGame/Config", true);
    if (!config_dir) return err("Failed to create config dir: " + config_dir.error());

    log.line("[Launch] Making all INI files writable before modification...");
    // The INI files are made writable first, because each write below replaces one of them.
    if (auto st = set_config_ini_read_only(*config_dir, false); !st) return std::move(st).take_error();

    auto settings_state = app.state<SettingsState>();
    GameSettings game_settings;
    if (settings_state) {
        // The lock is taken only to copy the saved game settings. A poisoned lock fails the
        // launch, while having no saved settings leaves every field at its default.
        auto lk = settings_state->settings.lock_clean();
        if (!lk) return err("poisoned lock: another task failed inside");
        if ((*lk)->game_settings) game_settings = *(*lk)->game_settings;
    }
    // The input file is written before the presets and game INIs; the first failing write ends the
    // launch and leaves the earlier files as written.
    if (auto st = write_input_bindings(*config_dir, game_settings, log); !st)
        return std::move(st).take_error();

    std::string preset_id = "default";
    if (settings_state) {
        auto lk = settings_state->settings.lock_clean();
        if (!lk) return err("poisoned lock: another task failed inside");
        // Without a selected preset, the preset id "default" is written.
        if ((*lk)->selected_system_preset) preset_id = *(*lk)->selected_system_preset;
    }
    if (auto st = write_system_preset(*config_dir, preset_id); !st) return std::move(st).take_error();
    log.line("[Launch] Applied system preset: " + log_safe(preset_id));

    for (const char* name : {"DefaultGame.ini", "RealmGame.ini"})
        if (auto st = apply_game_settings_to_ini(*config_dir, name, game_settings, log); !st)
            return std::move(st).take_error();

    // Armed after every launcher write, so its baseline already includes the launcher's own
    // changes.
    if (auto st = arm_tamper_check(*config_dir, version_dir.string(), *watcher, log_state); !st)
        return std::move(st).take_error();

    std::uint32_t width = 1920, height = 1080;
    if (platform::Display* display = app.services().display) {
        // A missing display or a zero size keeps 1920x1080.
        if (auto size = display->current_monitor_size(); size && size->width > 0 && size->height > 0) {
            width = size->width;
            height = size->height;
        }
    }
    std::vector<std::string> args = build_game_arguments(req, width, height);

    log.line("[Launch] Spawning game process...");
    fs::path working_dir = exe.parent_path();
    if (working_dir.empty()) return err("Invalid executable path");

    auto pid = app.services().spawner->spawn({exe.string(), std::move(args), working_dir.string()});
    // Unlocked before the spawn result is examined, so a failure report and the monitoring do not
    // hold up the next launch.
    serial.unlock();
    if (!pid) return emit_failure(window, log, "Failed to spawn game process: " + pid.error()).take_error();

    log.line("[Launch] Game process spawned with PID: " + std::to_string(*pid));
    monitor_launched_game(app, window, *pid, options.post_launch_delay, log);
    // The launch itself answers JSON null; whether the game keeps running arrives later as a
    // window event.
    return json_null();
}

}  // namespace pw::config
