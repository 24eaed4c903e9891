/*
 * Locates, loads and saves the launcher settings file. settings_file_path picks the file in the
 * config folder, creating that folder, or falls back to the working directory.
 * load_launcher_settings reads, checks and parses the file; any failure along the way logs why and
 * returns default_launcher_settings. save_launcher_settings serializes the whole record and
 * replaces the file, and lossy_text turns path bytes into valid UTF-8.
 */
#include "config/settings_file.hpp"

#include "config/keybindings.hpp"
#include "config/load.hpp"
#include "config/settings_json.hpp"
#include "core/app.hpp"
#include "platform/dir.hpp"
#include "platform/file_io.hpp"
#include "platform/os_error.hpp"
#include "support/text.hpp"

#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace pw::config {

namespace {

const std::string kLocalSettingsFile = std::string("./") + kSettingsFileName;

}  // namespace

std::string lossy_text(std::string_view b) {
    // Valid input is returned as is, skipping the byte walk.
    if (is_valid_utf8(b)) return std::string(b);
    std::string out;
    std::size_t i = 0;
    while (i < b.size()) {
        auto c = static_cast<unsigned char>(b[i]);
        // Expected sequence length from the lead byte: 1 for ASCII, 2 for C2–DF, 3 for E0–EF, 4
        // for F0–F4, and 0 for continuation bytes and leads that never start valid UTF-8 (C0, C1,
        // F5–FF).
        std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        // A sequence is copied only when all its bytes are present and is_valid_utf8 accepts them
        // as a whole.
        if (len && i + len <= b.size() && is_valid_utf8(b.substr(i, len))) {
            out.append(b.substr(i, len));
            i += len;
            continue;
        }
        // One replacement per maximal invalid prefix: the lead byte and the continuation bytes
        // that still fit it.
        std::size_t j = i + 1;
        if (len > 1) {
            // Example: for a trailing "\xE2\x82", len is 3 but only two bytes remain; the loop
            // takes 0x82 since "\xE2\x82" is still not valid, stops at the end, and the pair
            // becomes one U+FFFD.
            while (j < b.size() && j < i + len && (static_cast<unsigned char>(b[j]) & 0xC0) == 0x80 &&
                   !is_valid_utf8(b.substr(i, j - i + 1)))
                ++j;
        }
        out += "\xEF\xBF\xBD";
        i = j;
    }
    return out;
}

LauncherSettings default_launcher_settings(const App& app) {
    LauncherSettings s;
    // Passing the default path through lossy_text keeps the stored install_path valid UTF-8.
    s.install_path = lossy_text(default_install_path(app));
    s.selected_version = "latest";
    s.linux_game_server_path = "/home/self_hosted_realm/RealmServer/Binaries/Win64/RealmGameNoEditor.exe";
    s.linux_injector_path = "/home/injector/Injector_x86_amd64_arm64/x64/Injector.exe";
    GameSettings g;
    g.mouse_sensitivity = "15";
    g.b_enable_mouse_smoothing = "false";
    g.f_scope_sensitivity = "-0.7";
    g.f_ads_sensitivity = "-0.7";
    g.b_enable_aim_assist = "True";
    g.keybindings = default_keybindings();
    g.master_volume = "0.500000";
    g.sfx_volume = "0.500000";
    g.music_volume = "0.500000";
    g.voice_volume = "0.500000";
    g.desired_aspect_ratio = "SETTINGAR_16x9";
    s.game_settings = std::move(g);
    s.selected_system_preset = "ultra";
    return s;
}

std::string settings_file_path(const App& app) {
    auto dir = app.paths().app_config_dir();
    if (!dir) {
        std::cerr << "Using local settings file\n";
        return kLocalSettingsFile;
    }
    fs::path file = fs::path(*dir) / kSettingsFileName;
    fs::path parent = file.parent_path();
    // The folder is created only when missing, and a failure to create it falls back to the
    // working-directory file rather than failing the caller.
    if (!platform::stat_path(parent.string(), true)) {
        if (auto made = platform::make_folders(parent.string()); !made) {
            std::cerr << "Failed to create config directory: " << made.error() << "\n";
            return kLocalSettingsFile;
        }
    }
    return file.string();
}

LauncherSettings load_launcher_settings(const App& app, LogFile& log) {
    const std::string path = settings_file_path(app);
    log.write_line("[Settings] Settings path: " + debug_quote(path));
    if (!platform::stat_path(path, true)) {
        log.write_line("[Settings] Settings file does not exist, using defaults");
        return default_launcher_settings(app);
    }
    auto read = platform::read_whole_file(path);
    if (!read) {
        log.write_line("[Settings] Failed to read settings file: " + read.error());
        return default_launcher_settings(app);
    }
    const std::string& text = *read;
    // Text that is not UTF-8 is rejected before parsing and handled like an unreadable file, with
    // defaults returned.
    if (!is_valid_utf8(text)) {
        log.write_line("[Settings] Failed to read settings file: stream did not contain valid UTF-8");
        return default_launcher_settings(app);
    }
    log.write_line("[Settings] Read settings file successfully");
    auto parsed = parse_launcher_settings(text);
    if (!parsed) {
        log.write_line("[Settings] Failed to parse settings: " + parsed.error());
        return default_launcher_settings(app);
    }
    log.write_line("[Settings] Parsed settings successfully");
    // Fields absent from the file keep the values of an empty LauncherSettings, not those of
    // default_launcher_settings.
    return std::move(*parsed);
}

Status save_launcher_settings(const App& app, const LauncherSettings& s) {
    const std::string path = settings_file_path(app);
    fs::path parent = fs::path(path).parent_path();
    // A bare file name has no parent folder to create.
    if (!parent.empty()) {
        if (auto made = platform::make_folders(parent.string()); !made)
            return err("Failed to create config dir: " + made.error());
    }
    std::string bytes;
    try {
        // Serializing can throw; the exception becomes a Serialize error instead of escaping the
        // command.
        bytes = launcher_settings_pretty(s);
    } catch (const std::exception& e) {
        return err(std::string("Serialize error: ") + e.what());
    }
    // Flushed and renamed over the old file, which keeps its permission bits: a killed save
    // leaves the old settings whole. A settings file that is a link to one kept elsewhere stays
    // a link, and the file it leads to gets the new settings.
    platform::ReplaceOptions options;
    options.durable = true;
    options.keep_mode = true;
    options.through_link = true;
    if (auto w = platform::replace_file(path, bytes, options); !w) return err("Write error: " + w.error());
    return {};
}

}  // namespace pw::config
