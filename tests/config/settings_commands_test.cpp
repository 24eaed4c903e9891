// The settings commands: argument rejections, fallbacks, what each save stores and logs, and
// the whole set through pellwick-host.
#include "common/test_app.hpp"
#include "config/keybindings.hpp"
#include "config/settings_commands.hpp"
#include "config/settings_file.hpp"
#include "config/settings_json.hpp"
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

namespace pw::config {
namespace {

using test::read_file;
using test::TestApp;
using test::write_file;
namespace fs = std::filesystem;

// Tests the settings commands from the dispatcher's argument extraction to the host process. They
// cover the JSON forms of GameSettings, getters that fall back to defaults without storing, and
// saves that update the shared LauncherSettings under its lock, write the settings file and log
// each step. Each TestApp has its own settings state, log and folder; store and stored reach the
// record through its lock, and file_of gives the file saves write. A poisoned lock gives different
// texts in different command groups. The host test starts the host as a child process with HOME
// and XDG_CONFIG_HOME pointed into a temporary folder, so the file path and fallback install path
// come from there.
TEST(SettingsArguments, RejectionTextsOfSettingsAndKeybindings) {
    TestApp t;
    shell::Dispatcher d(t.app);
    // Only the reason is listed per case; every full error is "invalid args `key` for command
    // `cmd`: reason".
    struct Case {
        const char* cmd;
        const char* key;
        const char* args;  // the argument object sent
        const char* reason;
    };
    // GameSettings accepts an object or an array of exactly 11 values in field order: 10 or 0
    // values are too few, 12 too many. With 1 first in a 12-value array, the type error is
    // reported instead of the length, so element types are checked before the excess count.
    const Case cases[] = {
        {"save_game_settings", "settings", "{}", "command save_game_settings missing required key settings"},
        {"save_game_settings", "settings", R"({"settings":null})", "invalid type: null, expected struct GameSettings"},
        {"save_game_settings", "settings", R"({"settings":5})", "invalid type: integer `5`, expected struct GameSettings"},
        {"save_game_settings", "settings", R"({"settings":"x"})", "invalid type: string \"x\", expected struct GameSettings"},
        {"save_game_settings", "settings", R"({"settings":true})", "invalid type: boolean `true`, expected struct GameSettings"},
        {"save_game_settings", "settings", R"({"settings":{"mouseSensitivity":15}})", "invalid type: integer `15`, expected a string"},
        {"save_game_settings", "settings", R"({"settings":{"masterVolume":0.5}})", "invalid type: floating point `0.5`, expected a string"},
        {"save_game_settings", "settings", R"({"settings":{"sfxVolume":[]}})", "invalid type: sequence, expected a string"},
        {"save_game_settings", "settings", R"({"settings":{"voiceVolume":{}}})", "invalid type: map, expected a string"},
        {"save_game_settings", "settings", R"({"settings":{"keybindings":[]}})", "invalid type: sequence, expected a map"},
        {"save_game_settings", "settings", R"({"settings":{"keybindings":"W"}})", "invalid type: string \"W\", expected a map"},
        {"save_game_settings", "settings", R"({"settings":{"keybindings":{"GBA_Jump":null}}})", "invalid type: null, expected a string"},
        {"save_game_settings", "settings", R"({"settings":{"keybindings":{"GBA_Jump":{}}}})", "invalid type: map, expected a string"},
        {"save_game_settings", "settings", R"({"settings":[null,null,null,null,null,null,null,null,null,null]})",
         "invalid length 10, expected struct GameSettings with 11 elements"},
        {"save_game_settings", "settings", R"({"settings":[]})", "invalid length 0, expected struct GameSettings with 11 elements"},
        {"save_game_settings", "settings", R"({"settings":[null,null,null,null,null,null,null,null,null,null,null,null]})",
         "invalid length 12, expected fewer elements in array"},
        {"save_game_settings", "settings", R"({"settings":[1,null,null,null,null,null,null,null,null,null,null,null]})",
         "invalid type: integer `1`, expected a string"},
        {"save_keybindings", "keybindings", "{}", "command save_keybindings missing required key keybindings"},
        {"save_keybindings", "keybindings", R"({"keybindings":null})", "invalid type: null, expected a map"},
        {"save_keybindings", "keybindings", R"({"keybindings":[]})", "invalid type: sequence, expected a map"},
        {"save_keybindings", "keybindings", R"({"keybindings":"W"})", "invalid type: string \"W\", expected a map"},
        {"save_keybindings", "keybindings", R"({"keybindings":{"GBA_Jump":1}})", "invalid type: integer `1`, expected a string"},
        {"save_keybindings", "keybindings", R"({"keybindings":{"GBA_Jump":false}})", "invalid type: boolean `false`, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto* cmd = d.find(c.cmd);
        ASSERT_NE(cmd, nullptr);
        // Only argument extraction runs here. The extracted value is never passed to a save, so no
        // settings are touched.
        auto r = d.extract(*cmd, Json::parse(c.args), t.events);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string("invalid args `") + c.key + "` for command `" + c.cmd + "`: " + c.reason);
    }
}

TEST(SettingsArguments, AcceptedForms) {
    // null in every array slot yields the all-absent GameSettings.
    EXPECT_EQ(*game_settings_from_value(Json::parse("[null,null,null,null,null,null,null,null,null,null,null]")),
              GameSettings{});
    // No aliases: other spellings are unknown keys and are dropped.
    EXPECT_EQ(*game_settings_from_value(Json::parse(R"({"mouse_sensitivity":"1","MouseSensitivity":"2","x":[1]})")),
              GameSettings{});
    // An empty string and an empty map are kept as present values, not turned into absent ones.
    auto g = game_settings_from_value(Json::parse(R"({"mouseSensitivity":"","keybindings":{}})"));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->mouse_sensitivity, "");
    EXPECT_EQ(g->keybindings, KeyMap{});
    // Position decides the field: slot 6 (index 5) is keybindings and slot 11 the aspect ratio.
    auto a = game_settings_from_value(
        Json::parse(R"(["1","2","3","4","5",{"GBA_Jump":"J"},"7","8","9","10","11"])"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->mouse_sensitivity, "1");
    EXPECT_EQ(a->keybindings, (KeyMap{{"GBA_Jump", "J"}}));
    EXPECT_EQ(a->desired_aspect_ratio, "11");
}

TEST(GameSettingsForms, CompactReplyDebugTextAndRoundTrip) {
    // Absent fields are written as null under camelCase keys in a fixed order, never left out.
    EXPECT_EQ(game_settings_json(GameSettings{}).dump(),
              R"({"mouseSensitivity":null,"bEnableMouseSmoothing":null,"fScopeSensitivity":null,"fAdsSensitivity":null,)"
              R"("bEnableAimAssist":null,"keybindings":null,"masterVolume":null,"sfxVolume":null,"musicVolume":null,)"
              R"("voiceVolume":null,"desiredAspectRatio":null})");
    GameSettings g;
    g.mouse_sensitivity = "1\"5";
    g.b_enable_aim_assist = "a\\b\n";
    g.keybindings = KeyMap{{"GBA_Fire", "LeftMouseButton"}, {"GBA_Jump", "SpaceBar"}};
    g.desired_aspect_ratio = "";
    // debug_text quotes and escapes each string, so a quote, a backslash and a newline appear
    // escaped, and the empty aspect ratio reads Some("").
    EXPECT_EQ(debug_text(g),
              "GameSettings { mouse_sensitivity: Some(\"1\\\"5\"), b_enable_mouse_smoothing: None, "
              "f_scope_sensitivity: None, f_ads_sensitivity: None, b_enable_aim_assist: Some(\"a\\\\b\\n\"), "
              "keybindings: Some({\"GBA_Fire\": \"LeftMouseButton\", \"GBA_Jump\": \"SpaceBar\"}), "
              "master_volume: None, sfx_volume: None, music_volume: None, voice_volume: None, "
              "desired_aspect_ratio: Some(\"\") }");
    GameSettings empty_map;
    empty_map.keybindings = KeyMap{};
    // An empty map reads Some({}), which keeps it distinct from an absent map (None).
    EXPECT_NE(debug_text(empty_map).find("keybindings: Some({})"), std::string::npos);

    // A pretty-printed dump parsed back with read_game_settings must equal the original, escapes
    // and empty values included.
    auto node = jsonr::parse(game_settings_json(g).dump(2));
    ASSERT_TRUE(node);
    auto back = read_game_settings(*node);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, g);
}

// A TestApp whose stored record is `s`.
void store(TestApp& t, LauncherSettings s) { *t.settings()->settings.lock() = std::move(s); }
// Copies the record under its lock, so a test compares a snapshot and never holds the lock
// afterwards.
LauncherSettings stored(TestApp& t) { return *t.settings()->settings.lock(); }
// The file every save writes, under the TestApp's config folder.
fs::path file_of(TestApp& t) { return t.dir / "config" / kSettingsFileName; }

TEST(SettingsCommands, ReadersFallBackWithoutStoring) {
    TestApp t;
    auto& st = *t.settings();
    auto& log = *t.log();
    // With nothing stored, the install path falls back to Games/Pellwick under the test's home
    // folder, the version to "latest" and the preset to "default".
    EXPECT_EQ(get_install_path(st, t.app)->text, Json((t.dir / "home" / "Games/Pellwick").string()).dump());
    EXPECT_EQ(get_saved_version(st)->text, "\"latest\"");
    EXPECT_EQ(get_selected_system_preset(st)->text, "\"default\"");
    auto gs = get_game_settings(st, log);
    ASSERT_TRUE(gs);
    EXPECT_EQ(gs->text, game_settings_json(GameSettings{}).dump());
    auto keys = get_keybindings(st, log);
    ASSERT_TRUE(keys);
    // With no stored map, get_keybindings answers the 33 default bindings.
    EXPECT_EQ(Json::parse(keys->text).size(), 33u);
    // The fallbacks are only answered: the record stays empty and no file is created.
    EXPECT_EQ(stored(t), LauncherSettings{});
    EXPECT_FALSE(fs::exists(file_of(t)));
    EXPECT_EQ(t.log_text(),
              "[Settings] Reading game settings from launcher config...\n"
              "[Settings] Reading keybindings from launcher config...\n");

    // Stored empty texts and an empty map count as present.
    LauncherSettings s;
    s.install_path = "";
    s.selected_version = "";
    s.selected_system_preset = "";
    s.game_settings = GameSettings{};
    s.game_settings->keybindings = KeyMap{};
    store(t, s);
    EXPECT_EQ(get_install_path(st, t.app)->text, "\"\"");
    EXPECT_EQ(get_saved_version(st)->text, "\"\"");
    EXPECT_EQ(get_selected_system_preset(st)->text, "\"\"");
    EXPECT_EQ(get_keybindings(st, log)->text, "{}");
}

TEST(SettingsCommands, SavesStoreWriteAndLog) {
    TestApp t;
    auto& st = *t.settings();
    auto& log = *t.log();
    // The newline in the path is stored as given; only the log line shows it escaped as \n.
    ASSERT_EQ(save_install_path("/g\nx", st, log, t.app)->text, "null");
    ASSERT_EQ(save_selected_version("latest", st, log, t.app)->text, "null");
    // Any preset name is stored as given, and reading it back returns the same text.
    ASSERT_EQ(save_selected_system_preset("Nonsense", t.app, st, log)->text, "null");
    EXPECT_EQ(get_selected_system_preset(st)->text, "\"Nonsense\"");

    // save_keybindings on no game settings creates the empty record around the map.
    ASSERT_TRUE(save_keybindings(KeyMap{{"GBA_Jump", "J"}}, t.app, st, log));
    // The file also holds install path and version from the earlier saves, so each save writes the
    // whole record.
    auto file = Json::parse(read_file(file_of(t)));
    EXPECT_EQ(file["install_path"], "/g\nx");
    EXPECT_EQ(file["selected_version"], "latest");
    EXPECT_EQ(file["game_settings"]["keybindings"], Json({{"GBA_Jump", "J"}}));
    EXPECT_TRUE(file["game_settings"]["mouseSensitivity"].is_null());
    // save_keybindings filled the other ten fields with null, giving all 11 keys.
    EXPECT_EQ(file["game_settings"].size(), 11u);

    GameSettings g;
    g.mouse_sensitivity = "20";
    // save_game_settings replaces the whole record, so its absent keybindings remove the stored
    // map.
    ASSERT_TRUE(save_game_settings(g, t.app, st, log));
    EXPECT_EQ(get_keybindings(st, log)->text, Json(default_keybindings()).dump());  // the map went with it
    EXPECT_TRUE(Json::parse(read_file(file_of(t)))["game_settings"]["keybindings"].is_null());

    // Stores the defaults inside the existing record and answers them, keeping mouse sensitivity
    // 20.
    auto reset = reset_keybindings(t.app, st, log);
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->text, Json(default_keybindings()).dump());
    EXPECT_EQ(stored(t).game_settings->keybindings, default_keybindings());
    EXPECT_EQ(stored(t).game_settings->mouse_sensitivity, "20");

    // Version and install-path saves log one line each. The preset, keybinding and settings saves
    // add a success line, and the settings line carries the debug text.
    EXPECT_EQ(t.log_text(),
              "[Settings] Saving new install path: /g\\nx\n"
              "[Settings] Saving selected version: latest\n"
              "[Settings] Saving selected system preset: Nonsense\n"
              "[Settings] Successfully saved system preset selection\n"
              "[Settings] Saving keybindings to launcher config\n"
              "[Settings] Successfully saved keybindings\n"
              "[Settings] Saving game settings to launcher config: GameSettings { mouse_sensitivity: Some(\"20\"), "
              "b_enable_mouse_smoothing: None, f_scope_sensitivity: None, f_ads_sensitivity: None, "
              "b_enable_aim_assist: None, keybindings: None, master_volume: None, sfx_volume: None, "
              "music_volume: None, voice_volume: None, desired_aspect_ratio: None }\n"
              "[Settings] Successfully saved settings to JSON.\n"
              "[Settings] Reading keybindings from launcher config...\n"
              "[Settings] Resetting keybindings to defaults\n");
}

// A map of n entries saved whole and read back: the file and the reply hold every entry, in the
// map's order.
// Returns the CPU seconds the two commands took, the least of `tries` runs.
double save_and_read_keys(std::size_t n, int tries) {
    KeyMap m;
    // Values repeat every 97 keys, while each key name is unique, so the map holds exactly n
    // entries.
    for (std::size_t i = 0; i < n; ++i) m["GBA_Command_" + std::to_string(i)] = "Key" + std::to_string(i % 97);
    GameSettings g;
    g.keybindings = m;
    double best = 1e9;
    for (int i = 0; i < tries; ++i) {
        TestApp t;
        auto& st = *t.settings();
        auto& log = *t.log();
        // std::clock counts the process's CPU time, so time spent waiting for other processes is
        // not counted.
        const std::clock_t start = std::clock();
        EXPECT_TRUE(save_game_settings(g, t.app, st, log));
        auto keys = get_keybindings(st, log);
        const std::clock_t end = std::clock();
        EXPECT_TRUE(keys);
        if (keys) {
            // The reply must match the whole map in its own order, not just its size.
            EXPECT_EQ(keys->text, Json(m).dump());
        }
        EXPECT_EQ(Json::parse(read_file(file_of(t)))["game_settings"]["keybindings"], Json(m));
        // Only the fastest run counts, so one slow run cannot decide the result.
        best = std::min(best, double(end - start) / CLOCKS_PER_SEC);
    }
    return best;
}

// Eight times the entries cost about eight times the work, never the square (64 times): the
// least of a few runs of each size keeps a busy machine from deciding it.
TEST(SettingsCommands, KeyMapCostGrowsInProportionToItsSize) {
    // The small size runs three times and the large once. The large is retried up to twice, and
    // only while it is over the bound.
    const double small = save_and_read_keys(10'000, 3);
    double large = save_and_read_keys(80'000, 1);
    for (int retry = 0; retry < 2 && large > 24 * small; ++retry)
        large = std::min(large, save_and_read_keys(80'000, 1));
    // 24 times the small time leaves three times slack over the linear 8, well below the 64 of a
    // quadratic cost. max with 1 ms keeps a zero small time from making the bound zero.
    EXPECT_LT(large, 24 * std::max(small, 0.001)) << "10,000 entries: " << small << " s, 80,000: " << large << " s";
}

TEST(SettingsCommands, FailedSaveKeepsTheChangeInMemoryAndAnswersTheError) {
    TestApp t;
    auto& st = *t.settings();
    auto& log = *t.log();
    fs::create_directories(file_of(t) / "blocked");  // a folder holds the file's name
    // The write fails because a folder holds the settings file's name, yet the new version stays
    // in memory and is read back as "v9".
    auto r = save_selected_version("v9", st, log, t.app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Write error: ", 0), 0u) << r.error();
    EXPECT_EQ(get_saved_version(st)->text, "\"v9\"");
    // The preset save fails the same way. The log has only the two "Saving" lines, with no success
    // line for either.
    auto p = save_selected_system_preset("low", t.app, st, log);
    ASSERT_FALSE(p);
    EXPECT_EQ(t.log_text(),
              "[Settings] Saving selected version: v9\n"
              "[Settings] Saving selected system preset: low\n");
}

TEST(SettingsCommands, PoisonedLockTexts) {
    TestApp t;
    auto& st = *t.settings();
    auto& log = *t.log();
    // From here every lock of the settings record reports poisoning.
    st.settings.lock().poison();
    // Every command fails with ErrKind::Lock. The texts differ: the install path and version saves
    // say "Lock error", the settings and keybinding commands name the poisoning, and the preset
    // commands say they failed to lock.
    const std::pair<Result<JsonText>, const char*> cases[] = {
        {save_install_path("x", st, log, t.app), "Lock error"},
        {save_selected_version("x", st, log, t.app), "Lock error"},
        {get_game_settings(st, log), "poisoned lock: another task failed inside"},
        {save_game_settings(GameSettings{}, t.app, st, log), "poisoned lock: another task failed inside"},
        {get_keybindings(st, log), "poisoned lock: another task failed inside"},
        {save_keybindings(KeyMap{}, t.app, st, log), "poisoned lock: another task failed inside"},
        {reset_keybindings(t.app, st, log), "poisoned lock: another task failed inside"},
        {get_selected_system_preset(st), "Failed to lock settings"},
        {save_selected_system_preset("x", t.app, st, log), "Failed to lock settings"},
    };
    for (const auto& [r, text] : cases) {
        SCOPED_TRACE(text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), text);
        EXPECT_EQ(r.kind(), ErrKind::Lock);
    }
    // No command wrote the file while the lock was poisoned.
    EXPECT_FALSE(fs::exists(file_of(t)));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // get_saved_version returns no error on a poisoned lock; it ends the process with code 101 and
    // the message, so it runs in a death-test child.
    EXPECT_EXIT(get_saved_version(st), testing::ExitedWithCode(101), "settings lock poisoned");
}

TEST(SettingsCommands, CheckFilesExist) {
    TestApp t;
    write_file(t.dir / "f", "x");
    // A regular file and a folder both count as existing.
    EXPECT_EQ(check_files_exist((t.dir / "f").string())->text, "true");
    EXPECT_EQ(check_files_exist(t.dir.path().string())->text, "true");
    EXPECT_EQ(check_files_exist((t.dir / "missing").string())->text, "false");
    EXPECT_EQ(check_files_exist("")->text, "false");
    fs::create_symlink(t.dir / "nowhere", t.dir / "dangling");
    // A dangling link counts as missing, so the link's target is what is checked.
    EXPECT_EQ(check_files_exist((t.dir / "dangling").string())->text, "false");
    // A NUL ends no path: the whole text is the path, and no file has a name holding one.
    using namespace std::string_literals;
    for (const std::string& with_nul : {(t.dir / "f").string() + "\0/missing"s, (t.dir / "f").string() + "\0"s, "\0"s})
        EXPECT_EQ(check_files_exist(with_nul)->text, "false") << with_nul.size();
}

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool starts(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The reply of request `id` among a host run's output lines.
std::string reply(const test::HostRun& run, int id) {
    for (const auto& l : run.lines) {
        // Parsing without exceptions: a line that is not JSON gives a discarded value, which is
        // not an object, and is skipped.
        auto j = Json::parse(l, nullptr, false);
        if (j.is_object() && j.contains("id") && j["id"] == id) return l;
    }
    // A missing reply gives this text, so the comparison fails with a readable message instead of
    // an empty string.
    return "<no reply " + std::to_string(id) + ">";
}

TEST(SettingsHost, EveryCommandAnswersThroughTheHost) {
    test::TempDir dir;
    fs::create_directories(dir / "work");
    // Both variables point into the temporary folder, so the host's settings file and fallback
    // install path land there, never in the real home.
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (dir / "xdg").string(), "HOME=" + (dir / "home").string()};
    const std::string file = (dir / "xdg" / "com.pellwick.app" / kSettingsFileName).string();
    const std::string home_install = Json((dir / "home" / "Games/Pellwick").string()).dump();

    // First start: no file. Synchronous commands answer in order.
    auto run1 = test::run_host(
        {R"({"id":1,"cmd":"get_install_path"})", R"({"id":2,"cmd":"get_saved_version"})",
         R"({"id":3,"cmd":"check_files_exist","args":{"path":"/"}})", R"({"id":4,"cmd":"get_selected_system_preset"})",
         R"({"id":5,"cmd":"get_keybinding_info"})", R"({"id":6,"cmd":"get_system_presets"})",
         R"({"id":7,"cmd":"get_game_settings"})", R"({"id":8,"cmd":"get_keybindings"})",
         R"({"id":9,"cmd":"save_install_path","args":{"path":"/games"}})",
         R"({"id":10,"cmd":"save_selected_version","args":{"version":"v5"}})",
         R"({"id":11,"cmd":"save_install_path"})"},
        dir / "work", env);
    EXPECT_EQ(run1.exit_code, 0) << run1.stderr_text;
    // With no settings file, the install path falls back to Games/Pellwick under HOME.
    EXPECT_EQ(reply(run1, 1), R"({"id":1,"ok":)" + home_install + "}");
    EXPECT_EQ(reply(run1, 2), R"({"id":2,"ok":"latest"})");
    EXPECT_EQ(reply(run1, 3), R"({"id":3,"ok":true})");
    // With no settings file, the host answers "ultra" as the preset, and that value is saved to
    // the file by the saves below.
    EXPECT_EQ(reply(run1, 4), R"({"id":4,"ok":"ultra"})");
    EXPECT_TRUE(starts(reply(run1, 5), R"({"id":5,"ok":[["Movement",[{"catego)")) << reply(run1, 5);
    EXPECT_TRUE(starts(reply(run1, 6), R"({"id":6,"ok":[{"name":"Low","descri)")) << reply(run1, 6);
    EXPECT_NE(reply(run1, 7).find(R"("mouseSensitivity":"15","bEnableMouseSmoothing":"false")"), std::string::npos);
    EXPECT_NE(reply(run1, 8).find(R"("GBA_Escape":"Escape")"), std::string::npos);
    EXPECT_EQ(reply(run1, 9), R"({"id":9,"ok":null})");
    EXPECT_EQ(reply(run1, 10), R"({"id":10,"ok":null})");
    // A save with no arguments is refused with the missing-key text and never runs.
    EXPECT_EQ(reply(run1, 11),
              R"({"id":11,"err":"invalid args `path` for command `save_install_path`: command save_install_path missing required key path"})");
    // Every command must be served at the first start; none may answer that it is not available
    // yet.
    for (const auto& l : run1.lines) EXPECT_EQ(l.find("not available yet"), std::string::npos) << l;
    auto saved = Json::parse(read_file(file));
    EXPECT_EQ(saved["install_path"], "/games");
    EXPECT_EQ(saved["selected_system_preset"], "ultra");  // the defaults were saved along

    // Second start: the asynchronous saves, one per start so they cannot race.
    auto one = [&](const std::string& line) {
        auto run = test::run_host({line}, dir / "work", env);
        EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
        return reply(run, 1);
    };
    EXPECT_EQ(one(R"({"id":1,"cmd":"save_game_settings","args":{"settings":{"mouseSensitivity":"9","keybindings":{}}}})"),
              R"({"id":1,"ok":null})");
    // The empty map saved with the settings is present, so the reply is {} and not the defaults.
    EXPECT_EQ(one(R"({"id":1,"cmd":"get_keybindings"})"), R"({"id":1,"ok":{}})");
    EXPECT_EQ(one(R"({"id":1,"cmd":"get_game_settings"})"),
              R"({"id":1,"ok":{"mouseSensitivity":"9","bEnableMouseSmoothing":null,"fScopeSensitivity":null,)"
              R"("fAdsSensitivity":null,"bEnableAimAssist":null,"keybindings":{},"masterVolume":null,"sfxVolume":null,)"
              R"("musicVolume":null,"voiceVolume":null,"desiredAspectRatio":null}})");
    EXPECT_EQ(one(R"({"id":1,"cmd":"save_keybindings","args":{"keybindings":{"GBA_Jump":"J"}}})"), R"({"id":1,"ok":null})");
    EXPECT_EQ(one(R"({"id":1,"cmd":"get_keybindings"})"), R"({"id":1,"ok":{"GBA_Jump":"J"}})");
    const auto reset = one(R"({"id":1,"cmd":"reset_keybindings"})");
    // After a reset the reply is the default map again, led by its first key in order.
    EXPECT_TRUE(starts(reset, R"({"id":1,"ok":{"GBA_Ability_1":"Three","G)")) << reset;
    EXPECT_EQ(one(R"({"id":1,"cmd":"save_selected_system_preset","args":{"preset":"medium"}})"), R"({"id":1,"ok":null})");
    EXPECT_EQ(one(R"({"id":1,"cmd":"get_selected_system_preset"})"), R"({"id":1,"ok":"medium"})");
    EXPECT_EQ(one(R"({"id":1,"cmd":"get_saved_version"})"), R"({"id":1,"ok":"v5"})");
    // A one-value array fails on the first value's type before its length is checked.
    EXPECT_EQ(one(R"({"id":1,"cmd":"save_game_settings","args":{"settings":[1]}})"),
              R"({"id":1,"err":"invalid args `settings` for command `save_game_settings`: invalid type: integer `1`, expected a string"})");

    // The host writes its log to bin under its working folder. The log must show one start finding
    // no file and a later start reading and parsing the saved one.
    const auto log = read_file(dir / "work" / "bin" / "launcher_error.log");
    EXPECT_NE(log.find("[Settings] Settings path: \"" + file + "\"\n[Settings] Settings file does not exist, using defaults\n"),
              std::string::npos);
    EXPECT_NE(log.find("[Settings] Settings path: \"" + file + "\"\n[Settings] Read settings file successfully\n"
                       "[Settings] Parsed settings successfully\n"),
              std::string::npos);
}

}  // namespace
}  // namespace pw::config
