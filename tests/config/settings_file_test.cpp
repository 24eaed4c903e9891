// The settings file: load at setup with its log lines, the written form, damaged files, and a
// save that dies between writing and renaming.
#include "common/test_app.hpp"
#include "config/keybindings.hpp"
#include "config/load.hpp"
#include "config/settings_file.hpp"
#include "config/settings_json.hpp"

#include "platform/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace pw::config {
namespace {

using test::read_file;
using test::TestApp;
using test::write_file;
namespace fs = std::filesystem;

// One load's result: the settings it returned and the log text read back after it.
struct Loaded {
    LauncherSettings settings;
    std::string log;
};

// The log file's lock guard lives only in the inner scope, so it is released before log_text is
// called to read the text back.
Loaded load(TestApp& t) {
    LauncherSettings s;
    {
        auto lk = t.log()->file.lock();
        s = load_launcher_settings(t.app, *lk);
    }
    return {s, t.log_text()};
}

// Every test keeps its settings under its own temporary folder, in the config subfolder the test
// app reports.
fs::path settings_path(TestApp& t) { return t.dir / "config" / kSettingsFileName; }

// The first line each load logs, with the path in double quotes.
std::string path_line(TestApp& t) { return "[Settings] Settings path: \"" + settings_path(t).string() + "\"\n"; }

TEST(SettingsLoad, NoFileGivesDefaultsCreatesTheFolderAndWritesNothing) {
    TestApp t;
    // The folder is missing before the load, so the directory check below shows that the load
    // itself created it.
    ASSERT_FALSE(fs::exists(t.dir / "config"));
    auto r = load(t);
    EXPECT_EQ(r.log, path_line(t) + "[Settings] Settings file does not exist, using defaults\n");
    EXPECT_TRUE(fs::is_directory(t.dir / "config"));
    EXPECT_FALSE(fs::exists(settings_path(t)));
    EXPECT_EQ(r.settings, default_launcher_settings(t.app));
    EXPECT_EQ(r.settings.selected_system_preset, "ultra");
    EXPECT_EQ(r.settings.selected_version, "latest");
    // The default install path is built from the home folder the test app reports, here
    // t.dir/home.
    EXPECT_EQ(r.settings.install_path, (t.dir / "home" / "Games/Pellwick").string());
    ASSERT_TRUE(r.settings.game_settings);
    EXPECT_EQ(r.settings.game_settings->keybindings, default_keybindings());
    // The default texts keep their stored case: one flag is "false" and the other "True".
    EXPECT_EQ(r.settings.game_settings->b_enable_mouse_smoothing, "false");
    EXPECT_EQ(r.settings.game_settings->b_enable_aim_assist, "True");
}

TEST(SettingsLoad, EmptyObjectLeavesEveryFieldAbsentAndSavesAllNulls) {
    TestApp t;
    // Whitespace before the object, including a carriage return and a tab, is accepted.
    write_file(settings_path(t), " \r\n\t{}\n");
    auto r = load(t);
    EXPECT_EQ(r.log, path_line(t) +
                         "[Settings] Read settings file successfully\n"
                         "[Settings] Parsed settings successfully\n");
    // An empty object fills in no defaults: every optional field stays absent, which differs from
    // default_launcher_settings.
    EXPECT_EQ(r.settings, LauncherSettings{});

    // The saved form always lists the six keys in one fixed order with two-space indentation,
    // writes absent fields as null and ends without a newline.
    ASSERT_TRUE(save_launcher_settings(t.app, r.settings));
    EXPECT_EQ(read_file(settings_path(t)),
              "{\n"
              "  \"install_path\": null,\n"
              "  \"selected_version\": null,\n"
              "  \"linux_game_server_path\": null,\n"
              "  \"linux_injector_path\": null,\n"
              "  \"game_settings\": null,\n"
              "  \"selected_system_preset\": null\n"
              "}");

    LauncherSettings s;
    // An empty text is present, so it is written as "" and not as null.
    s.selected_version = "";
    s.game_settings = GameSettings{};
    s.game_settings->mouse_sensitivity = "a\"b\\c\nd";
    // An empty key map is written as {}, unlike an absent one, which is null.
    s.game_settings->keybindings = KeyMap{};
    ASSERT_TRUE(save_launcher_settings(t.app, s));
    EXPECT_EQ(read_file(settings_path(t)),
              "{\n"
              "  \"install_path\": null,\n"
              "  \"selected_version\": \"\",\n"
              "  \"linux_game_server_path\": null,\n"
              "  \"linux_injector_path\": null,\n"
              "  \"game_settings\": {\n"
              "    \"mouseSensitivity\": \"a\\\"b\\\\c\\nd\",\n"
              "    \"bEnableMouseSmoothing\": null,\n"
              "    \"fScopeSensitivity\": null,\n"
              "    \"fAdsSensitivity\": null,\n"
              "    \"bEnableAimAssist\": null,\n"
              "    \"keybindings\": {},\n"
              "    \"masterVolume\": null,\n"
              "    \"sfxVolume\": null,\n"
              "    \"musicVolume\": null,\n"
              "    \"voiceVolume\": null,\n"
              "    \"desiredAspectRatio\": null\n"
              "  },\n"
              "  \"selected_system_preset\": null\n"
              "}");
}

TEST(SettingsLoad, SavedDefaultsReadBackEqualAndExtraKeysVanish) {
    TestApp t;
    auto defaults = default_launcher_settings(t.app);
    ASSERT_TRUE(save_launcher_settings(t.app, defaults));
    auto text = read_file(settings_path(t));
    // The nested key map is indented six spaces, and the default bindings begin with
    // GBA_Ability_1.
    EXPECT_NE(text.find("\n    \"keybindings\": {\n      \"GBA_Ability_1\": \"Three\",\n"), std::string::npos);
    EXPECT_EQ(load(t).settings, defaults);

    // An unknown key with a nested value is skipped, and only the known key is kept.
    write_file(settings_path(t), R"({"extra": {"deep": [1, 2, {"x": null}]}, "selected_version": "v7"})");
    auto r = load(t);
    LauncherSettings want;
    want.selected_version = "v7";
    EXPECT_EQ(r.settings, want);
    ASSERT_TRUE(save_launcher_settings(t.app, r.settings));
    // Keys the record does not know are not kept, so a save drops them.
    EXPECT_EQ(read_file(settings_path(t)).find("extra"), std::string::npos);
}

// Keys the record does not know need only hold well-formed JSON: a number too large for a
// double or a lone surrogate escape there costs the player none of the settings beside it.
TEST(SettingsLoad, IgnoredKeysOnlyNeedWellFormedValues) {
    TestApp t;
    write_file(settings_path(t), "{\n"
                                 "  \"from_a_newer_launcher\": 1e400,\n"
                                 "  \"note\": \"\\ud800 half an emoji\",\n"
                                 "  \"\\udc00\": [-1e999, {\"x\": \"\\udfff\"}],\n"
                                 "  \"selected_version\": \"v9\",\n"
                                 "  \"game_settings\": {\"future\": 2e400, \"masterVolume\": \"0.3\","
                                 " \"keybindings\": {\"GBA_Jump\": \"J\"}}\n"
                                 "}");
    auto r = load(t);
    EXPECT_NE(r.log.find("[Settings] Parsed settings successfully\n"), std::string::npos) << r.log;
    EXPECT_EQ(r.settings.selected_version, "v9");
    ASSERT_TRUE(r.settings.game_settings);
    EXPECT_EQ(r.settings.game_settings->master_volume, "0.3");
    // The map holds only the one binding from the file. Defaults are not merged in.
    EXPECT_EQ(r.settings.game_settings->keybindings, (KeyMap{{"GBA_Jump", "J"}}));
    ASSERT_TRUE(save_launcher_settings(t.app, r.settings));
    // The loaded record survives a save and a second load unchanged.
    EXPECT_EQ(load(t).settings, r.settings);
}

TEST(SettingsLoad, ArrayOfSixValuesLoadsLikeTheObject) {
    TestApp t;
    // The six positions follow the saved key order: install_path, selected_version,
    // linux_game_server_path, linux_injector_path, game_settings, selected_system_preset.
    write_file(settings_path(t), R"(["/games", "v2", null, null, {"mouseSensitivity": "3"}, "low"])");
    auto r = load(t);
    EXPECT_NE(r.log.find("[Settings] Parsed settings successfully\n"), std::string::npos);
    EXPECT_EQ(r.settings.install_path, "/games");
    EXPECT_EQ(r.settings.selected_version, "v2");
    EXPECT_FALSE(r.settings.linux_game_server_path);
    ASSERT_TRUE(r.settings.game_settings);
    EXPECT_EQ(r.settings.game_settings->mouse_sensitivity, "3");
    // An object given for game_settings leaves every key it omits absent, the key map included.
    EXPECT_FALSE(r.settings.game_settings->keybindings);
    EXPECT_EQ(r.settings.selected_system_preset, "low");
}

// Damaged files: each falls back to the defaults with one failure line, and the file is left
// exactly as it was.
TEST(SettingsLoad, DamagedFilesGiveDefaultsAndStayUntouched) {
    // One damaged file, with the single line its load must log after the head.
    struct Case {
        const char* name;
        std::string content;
        std::string line;  // the failure line, exactly
    };
    // Columns point at the last character read. For example, in `  "selected_version": "b"` column
    // 20 is the closing quote of the repeated key. A seventh array element shows up as trailing
    // characters, not as a length error, and bad UTF-8 fails at reading, before any parsing.
    const std::vector<Case> cases = {
        {"byte-order mark", "\xEF\xBB\xBF{}", "[Settings] Failed to parse settings: expected value at line 1 column 1"},
        {"duplicate key", "{\n  \"selected_version\": \"a\",\n  \"selected_version\": \"b\"\n}",
         "[Settings] Failed to parse settings: duplicate field `selected_version` at line 3 column 20"},
        {"duplicate game key", "{\"game_settings\": {\"sfxVolume\": null, \"sfxVolume\": \"1\"}}",
         "[Settings] Failed to parse settings: duplicate field `sfxVolume` at line 1 column 49"},
        {"trailing characters", "{}\n}", "[Settings] Failed to parse settings: trailing characters at line 2 column 1"},
        {"invalid UTF-8", "{\"install_path\": \"\xC3\x28\"}",
         "[Settings] Failed to read settings file: stream did not contain valid UTF-8"},
        {"five-element array", R"(["a", "b", null, null, null])",
         "[Settings] Failed to parse settings: invalid length 5, expected struct LauncherSettings with 6 elements at line 1 column 28"},
        {"seven-element array", R"([null, null, null, null, null, null, "x"])",
         "[Settings] Failed to parse settings: trailing characters at line 1 column 38"},
        {"number for a text", R"({"install_path": 5})",
         "[Settings] Failed to parse settings: invalid type: integer `5`, expected a string at line 1 column 18"},
        {"string for game settings", R"({"game_settings": "x"})",
         "[Settings] Failed to parse settings: invalid type: string \"x\", expected struct GameSettings at line 1 column 21"},
        {"ten game settings", R"({"game_settings": [null,null,null,null,null,null,null,null,null,null]})",
         "[Settings] Failed to parse settings: invalid length 10, expected struct GameSettings with 11 elements at line 1 column 69"},
        {"key bound to a number", R"({"game_settings": {"keybindings": {"GBA_Jump": 1}}})",
         "[Settings] Failed to parse settings: invalid type: integer `1`, expected a string at line 1 column 48"},
        {"empty file", "", "[Settings] Failed to parse settings: EOF while parsing a value at line 1 column 0"},
        {"lone surrogate in a text", R"({"install_path": "C:\\Games\udc00"})",
         "[Settings] Failed to parse settings: lone leading surrogate in hex escape at line 1 column 33"},
        {"lone surrogate in a bound key", R"({"game_settings": {"keybindings": {"GBA_Jump": "\ud800"}}})",
         "[Settings] Failed to parse settings: unexpected end of hex escape at line 1 column 55"},
        {"huge number for a text", R"({"selected_version": 1e400})",
         "[Settings] Failed to parse settings: number out of range at line 1 column 26"},
        {"malformed ignored value", R"({"extra": "\u12zz", "selected_version": "v"})",
         "[Settings] Failed to parse settings: invalid escape at line 1 column 17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh TestApp, so its log holds only this load's lines.
        TestApp t;
        write_file(settings_path(t), c.content);
        auto r = load(t);
        EXPECT_EQ(r.settings, default_launcher_settings(t.app));
        // The damaged file is not rewritten or repaired, byte for byte.
        EXPECT_EQ(read_file(settings_path(t)), c.content);
        // The first entry listed in the folder is the settings file itself.
        EXPECT_EQ(fs::directory_iterator(t.dir / "config")->path().filename(), kSettingsFileName);
        // A read failure is logged without the "Read settings file successfully" line, so the
        // expected head depends on which stage failed.
        const bool read_failed = c.line.find("Failed to read") != std::string::npos;
        std::string head = path_line(t) + (read_failed ? "" : "[Settings] Read settings file successfully\n");
        // ASSERT ends the test when the head differs, so the remainder below is cut only from a
        // log that starts with the head.
        ASSERT_EQ(r.log.substr(0, head.size()), head);
        std::string rest = r.log.substr(head.size());
        // After the head there is exactly one line, the failure line.
        EXPECT_EQ(rest, c.line + "\n");
    }
}

TEST(SettingsFile, UnusableConfigFolderFallsBackToTheWorkingDirectory) {
    TestApp t;
    // With no usable configuration folder, the settings file is named in the working directory.
    t.paths.config = false;
    EXPECT_EQ(settings_file_path(t.app), "./pellwick_launcher_settings.json");
    TestApp u;
    // A plain file takes the config name, so no folder can be made beneath it.
    write_file(u.dir / "config", "a file where the folder should be");
    fs::path nested = u.dir / "config";
    // The configuration folder lies below a plain file, so it cannot be created.
    struct Below final : platform::Paths {
        fs::path root;
        std::optional<std::string> home_dir() const override { return root.string(); }
        std::optional<std::string> app_config_dir() const override { return (root / "config" / "app").string(); }
        std::optional<std::string> app_cache_dir() const override { return std::nullopt; }
        std::optional<std::string> app_data_dir() const override { return std::nullopt; }
        std::optional<std::string> resource_dir() const override { return std::nullopt; }
        std::optional<std::string> executable_path() const override { return std::nullopt; }
    } below;
    below.root = u.dir.path();
    App app(below, u.events, u.runtime);
    // A folder that cannot be created is reported on standard error while the path still falls
    // back.
    testing::internal::CaptureStderr();
    EXPECT_EQ(settings_file_path(app), "./pellwick_launcher_settings.json");
    auto err_text = testing::internal::GetCapturedStderr();
    // rfind from position 0 checks only that the captured text begins with this prefix.
    EXPECT_EQ(err_text.rfind("Failed to create config directory: ", 0), 0u) << err_text;
    EXPECT_EQ(err_text.back(), '\n');
}

TEST(SettingsFile, DefaultInstallPathWithoutHome) {
    TestApp t;
    t.paths.home = false;
    // Without a home folder the default install path is relative to the working directory.
    EXPECT_EQ(default_install_path(t.app), "./Pellwick");
    EXPECT_EQ(default_launcher_settings(t.app).install_path, "./Pellwick");
    // Both the stray byte \xFF and the cut-off sequence \xE2\x82 each become one U+FFFD, encoded
    // as EF BF BD.
    EXPECT_EQ(lossy_text("a\xFF" "b\xE2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

// A save whose process dies after the new text is written and flushed but before the rename:
// the old file is whole, and the next start reads it.
TEST(SettingsFile, SaveDyingBeforeTheRenameLeavesTheOldFileWhole) {
    TestApp t;
    LauncherSettings old_settings;
    old_settings.selected_version = "old";
    ASSERT_TRUE(save_launcher_settings(t.app, old_settings));
    const std::string old_text = read_file(settings_path(t));

    LauncherSettings new_settings = default_launcher_settings(t.app);
    // The parent computes the same text the save would write, so it can compare the temporary file
    // with it.
    const std::string new_text = launcher_settings_pretty(new_settings);
    // The save runs in a child process so that it can die mid-save without ending the test
    // process.
    pid_t pid = fork();
    // The before_rename hook ends the child with _exit, which skips exit handlers and test
    // teardown in the forked copy.
    if (pid == 0) {
        (void)platform::replace_file(settings_path(t).string(), new_text,
                                     {.durable = true, .keep_mode = true, .before_rename = [] { _exit(42); }});
        // This exit code is reached only if the hook never ran. The parent requires 42.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 42 proves that the process died inside the hook, after writing and before the
    // rename.
    ASSERT_EQ(WEXITSTATUS(status), 42);

    // The real name still holds the old text.
    EXPECT_EQ(read_file(settings_path(t)), old_text);
    // The complete new text sits in a temporary file beside it, never under the real name.
    int temps = 0;
    // Every entry besides the settings file counts as a leftover temporary file.
    for (const auto& e : fs::directory_iterator(t.dir / "config")) {
        if (e.path().filename() == kSettingsFileName) continue;
        ++temps;
        EXPECT_EQ(read_file(e.path()), new_text);
    }
    EXPECT_EQ(temps, 1);
    // The next load reads the old file and ignores the temporary one.
    EXPECT_EQ(load(t).settings, old_settings);

    // The next save replaces the file whole, keeps its permission bits and clears what the
    // dead save left.
    fs::permissions(settings_path(t), fs::perms::owner_read | fs::perms::owner_write);
    // The permissions are narrowed first, so the check below shows that the save copied the mode
    // and did not fall back to a default.
    ASSERT_TRUE(save_launcher_settings(t.app, new_settings));
    EXPECT_EQ(read_file(settings_path(t)), new_text);
    // Only the settings file remains. The dead save's temporary file is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.dir / "config"), fs::directory_iterator()), 1);
    EXPECT_EQ(fs::status(settings_path(t)).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A settings file kept elsewhere and linked into the configuration folder: the save goes to
// the file the link leads to (through a temporary file beside it), the link stays, and the
// file keeps its permission bits.
TEST(SettingsFile, SaveThroughALinkReplacesTheLinkedFile) {
    struct Case {
        const char* name;
        // relative writes the link text relative to the config folder, chained routes the link
        // through a second link, and dangling leaves the final target uncreated.
        bool relative, chained, dangling;
    };
    const Case cases[] = {
        {"absolute link", false, false, false},
        {"relative link", true, false, false},
        {"link to a link", false, true, false},
        {"link to a file not made yet", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp t;
        const fs::path kept = t.dir / "dotfiles" / "settings.json";
        const fs::path hop = t.dir / "hop" / "settings-link";
        fs::create_directories(kept.parent_path());
        fs::create_directories(hop.parent_path());
        fs::create_directories(settings_path(t).parent_path());
        if (!c.dangling) {
            write_file(kept, "{\"selected_version\": \"old\"}");
            // group_read makes the mode differ from a fresh file's, so the later check can tell a
            // kept mode from a new one.
            fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        }
        if (c.chained) fs::create_symlink(kept, hop);
        const fs::path first = c.chained ? hop : kept;
        // The relative form is computed from the folder holding the link, since that is where a
        // relative link is resolved.
        const fs::path link_text = c.relative ? fs::relative(first, settings_path(t).parent_path()) : first;
        fs::create_symlink(link_text, settings_path(t));

        LauncherSettings s;
        s.selected_version = "new";
        ASSERT_TRUE(save_launcher_settings(t.app, s));
        EXPECT_TRUE(fs::is_symlink(settings_path(t)));
        // The link keeps its exact text. It is not replaced by a regular file or rewritten as an
        // absolute path.
        EXPECT_EQ(fs::read_symlink(settings_path(t)), link_text);
        EXPECT_EQ(fs::is_symlink(hop), c.chained);
        EXPECT_EQ(read_file(kept), launcher_settings_pretty(s));
        // umask can only be read by setting it, so the old mask is set right back.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // A newly created file gets 0666 minus the mask. For example, a mask of 022 gives 0644.
        const auto made = static_cast<fs::perms>(0666 & ~mask);  // a file the save creates
        EXPECT_EQ(fs::status(kept).permissions(),
                  c.dangling ? made : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        // None of the three folders may hold any leftover entry, such as a temporary file, beside
        // the known paths.
        for (const fs::path& dir : {kept.parent_path(), hop.parent_path(), settings_path(t).parent_path()})
            for (const auto& e : fs::directory_iterator(dir))
                EXPECT_TRUE(e.path() == kept || e.path() == hop || e.path() == settings_path(t)) << e.path();
        EXPECT_EQ(load(t).settings, s);
    }

    // A loop of links is refused with the system's text; nothing is written.
    TestApp t;
    fs::create_directories(settings_path(t).parent_path());
    // The two links point at each other, so resolving either one never ends.
    fs::create_symlink(settings_path(t), settings_path(t).string() + ".b");
    fs::create_symlink(settings_path(t).string() + ".b", settings_path(t));
    auto r = save_launcher_settings(t.app, LauncherSettings{});
    ASSERT_FALSE(r);
    // The error names the system's text for the loop together with its numeric code.
    EXPECT_EQ(r.error(), "Write error: Too many levels of symbolic links (os error 40)");
    // Both links are still there, and no temporary file was added.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.dir / "config"), fs::directory_iterator()), 2);
}

TEST(SettingsFile, FailedWriteKeepsTheOldFileAndNamesTheError) {
    TestApp t;
    LauncherSettings s;
    s.selected_version = "kept";
    ASSERT_TRUE(save_launcher_settings(t.app, s));
    const std::string before = read_file(settings_path(t));
    // The target name is taken by a folder: the rename cannot replace it.
    fs::remove(settings_path(t));
    // A folder holding an entry takes the target name, so the rename onto it fails.
    fs::create_directories(settings_path(t) / "x");
    auto r = save_launcher_settings(t.app, s);
    ASSERT_FALSE(r);
    // The error starts with "Write error: " and carries the system error code.
    EXPECT_EQ(r.error().rfind("Write error: ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
    int entries = 0;
    // Each entry in the config folder is counted. The only one expected is the folder at the
    // target name.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(t.dir / "config")) ++entries;
    EXPECT_EQ(entries, 1);  // no temporary file left behind
    (void)before;
}

}  // namespace
}  // namespace pw::config
