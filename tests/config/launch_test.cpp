// Game launch: the INI files, the launch URL and arguments, the spawn, the post-launch check.
#include "config/launch.hpp"

#include "common/small_disk.hpp"
#include "common/test_app.hpp"
#include "common/thread_limit.hpp"
#include "config/game_tree.hpp"
#include "config/ini.hpp"
#include "config/keybindings.hpp"
#include "config/presets.hpp"
#include "config/input.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <future>
#include <map>

namespace pw::test {
namespace {

using namespace std::chrono_literals;

// Tests the game launch end to end against a FakeGame version tree inside a TestApp folder. First
// come the functions that build the launch URL and argument list and vet text fields. Then
// launch_game itself: it checks the request, writes DefaultInput.ini, RealmSystemSettings.ini and
// the two game INI files, makes them read-only, starts a file watcher on the version folder,
// spawns the executable and later emits game-launch-success or game-launch-failed. The Launch
// fixture shares one TestApp, event recorder, log and FileWatcherState across each test's steps,
// and log text is compared from the last separator so that earlier launches do not interfere.
// Further cases plant links, special files, a full disk and a concurrent launch. mode_of masks
// st_mode with 07777, keeping permission and setuid/setgid/sticky bits and dropping the file-type
// bits, so a result compares directly with 0444.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Every URL field gets a fixed value, but party_id is left unset. The expected URLs then show
// partyid=solo_bob, so an unset party is derived from the username, while an explicitly empty one
// stays empty.
config::LaunchRequest request(const fs::path& install, const std::string& version = "5.0") {
    config::LaunchRequest r;
    r.version = version;
    r.install_path = install.string();
    r.server_ip = "127.0.0.1";
    r.server_port = 7777;
    r.username = "bob";
    r.class_id = -1;
    r.skin_id = 14173;
    r.head_id = 23274;
    r.mount_id = 12616;
    r.contrail_id = 23383;
    r.map_marker_id = 24069;
    r.fill_team_with_bots = true;
    return r;
}

TEST(LaunchUrl, VoicePacksAndOptions) {
    // Each pair is a skin id and the pack voice_pack_for_skin must return for it. Both 0 and the
    // negative -5 expect 15283, so a negative id is accepted rather than refused.
    const std::pair<std::int32_t, std::int32_t> packs[] = {
        {0, 15283}, {-5, 15283}, {14173, 23303}, {23938, 23701}, {24574, 24653}, {23254, 23302}, {24651, 24294}};
    for (auto [skin, pack] : packs) EXPECT_EQ(config::voice_pack_for_skin(skin), pack) << skin;

    // The install path never appears in the URL. Fields follow the server address in a fixed
    // order, each led by '?', and the voice pack is passed in by the caller.
    auto r = request("/i");
    EXPECT_EQ(config::build_launch_url(r, 23303),
              "127.0.0.1?custom_name=bob?partyid=solo_bob?classid=-1?skinid=14173?headid=23274?mountid=12616"
              "?contrailid=23383?mapmarkerid=24069?voicepackid=23303?fillmyteam=true");
    // An empty party id gives "partyid=" with no fallback. is_reconnect appends reconnecting=true
    // as the last field, and with fill_team_with_bots false the fillmyteam flag reads false.
    r.party_id = "";
    r.is_reconnect = true;
    r.fill_team_with_bots = false;
    EXPECT_EQ(config::build_launch_url(r, 1),
              "127.0.0.1?custom_name=bob?partyid=?classid=-1?skinid=14173?headid=23274?mountid=12616"
              "?contrailid=23383?mapmarkerid=24069?voicepackid=1?fillmyteam=false?reconnecting=true");
    r.fill_team_with_humans = true;
    // build_game_arguments looks up the voice pack itself: 23303 is the pack the table above gives
    // for skin 14173. The URL comes first, then the resolution pair, two fixed flags and the
    // server port.
    auto args = config::build_game_arguments(r, 2560, 1440);
    EXPECT_EQ(args, (std::vector<std::string>{config::build_launch_url(r, 23303), "resx=2560", "resy=1440",
                                              "-seekfreeloadingpcconsole", "-nohomedir", "-port=7777"}));

    // '?' would start another URL field, and white space or control characters would split or
    // corrupt the argument. The multi-byte cases show the check looks past single ASCII bytes.
    for (const char* bad : {"a?b", "a b", "a\tb", "a\x7f", "a\xc2\xa0" "b", "x\xe2\x80\x83y", "\n"})
        EXPECT_FALSE(config::fits_launch_url(bad)) << bad;
    // The empty text passes here, and '=', '&', brackets, colons and a non-ASCII letter are all
    // allowed, because only separators matter to the URL.
    for (const char* good : {"", "solo_bob", "P\xc3\xa9ter", "a=b&c", "[::1]:7777"}) EXPECT_TRUE(config::fits_launch_url(good));
    // A plain folder name is non-empty, is not a dot entry, and holds neither slash nor backslash,
    // no drive colon and no newline. Dots and a hyphen inside a longer name are fine.
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:", "v\n1"}) EXPECT_FALSE(config::is_plain_folder_name(bad));
    EXPECT_TRUE(config::is_plain_folder_name("5.0.1-beta"));
}

// Reports a 2560x1440 monitor whenever it is asked, so a test can see the launch take its
// resolution from the display service instead of the 1920x1080 seen without it.
class FixedDisplay final : public platform::Display {
public:
    std::optional<platform::MonitorSize> current_monitor_size() override { return platform::MonitorSize{2560, 1440}; }
};

// Each test gets a fresh TestApp with its own temporary folder; install is the Games folder inside
// it, which FakeGame fills with version trees.
class Launch : public ::testing::Test {
protected:
    TestApp t;
    fs::path install = t.dir / "Games";
    // Short timing so the post-launch check finishes within a test; one test raises its
    // post_launch_delay for a slower fake game.
    config::LaunchOptions fast{300ms};

    // Passes the fixture's shared FileWatcherState, so tests can inspect afterwards the watcher
    // the launch started.
    Result<JsonText> launch(const config::LaunchRequest& r) {
        return config::launch_game(r, t.app, t.events, t.log(), t.app.state<FileWatcherState>(), fast);
    }
    // Each launch writes one separator line first, so the text from the last one on belongs to the
    // most recent launch. Call this only after a launch has logged: with no separator rfind gives
    // npos, and substr then throws.
    std::string lines_from_separator() {
        std::string log = t.log_text();
        return log.substr(log.rfind("========================================"));
    }
};

// Launches over an INI file left read-only by an earlier run. The launch has to make it writable
// first, rewrite it, and end with all four written files at 0444.
TEST_F(Launch, WritesTheFilesSpawnsTheGameAndReportsSuccess) {
    FakeGame game(install, "5.0", 30);
    ::chmod((game.config / "RealmGame.ini").c_str(), 0444);  // read-only from an earlier launch
    // Keep.INI matches none of the files the launch writes, and it must still be 0444 at the end,
    // whatever the writable and read-only passes did to it.
    write_file(game.config / "Keep.INI", "x");
    ::chmod((game.config / "Keep.INI").c_str(), 0444);

    ASSERT_TRUE(launch(request(install)));
    ASSERT_TRUE(t.events.wait_for("game-launch-success"));
    // A success carries the JSON empty string as its payload, and no failure event is sent
    // alongside it.
    EXPECT_EQ(t.events.payloads("game-launch-success"), std::vector<std::string>{"\"\""});
    EXPECT_TRUE(t.events.payloads("game-launch-failed").empty());

    auto rec = game.recorded();
    // Eight entries: the directory the fake game ran in, its process id (checked against the log
    // below) and the six game arguments.
    ASSERT_EQ(rec.size(), 8u);
    EXPECT_EQ(rec[0], (game.version_dir / "Vaded-Iredad/Binaries/Win64").string());
    EXPECT_EQ(std::vector<std::string>(rec.begin() + 2, rec.end()),
              (std::vector<std::string>{"127.0.0.1?custom_name=bob?partyid=solo_bob?classid=-1?skinid=14173?headid=23274"
                                        "?mountid=12616?contrailid=23383?mapmarkerid=24069?voicepackid=23303?fillmyteam=true",
                                        "resx=1920", "resy=1080", "-seekfreeloadingpcconsole", "-nohomedir", "-port=7777"}));

    // Expected contents come from the same library functions with nothing stored: default
    // keybindings and the "default" preset, in CRLF line endings.
    EXPECT_EQ(read_file(game.config / "DefaultInput.ini"),
              config::render_input_bindings(config::input_template(), {}, config::default_keybindings(), *t.log()));
    EXPECT_EQ(read_file(game.config / "RealmSystemSettings.ini"),
              config::normalize_crlf(config::select_preset_text("default")));
    // DefaultGame.ini keeps its MaxPlayers section and gets the volumes written as 0.500000 plus
    // the 16x9 ratio. RealmGame.ini keeps its own Other=1 key, so each game file is updated in
    // place rather than replaced.
    EXPECT_EQ(read_file(game.config / "DefaultGame.ini"),
              "[Engine.GameInfo]\r\nMaxPlayers=32\r\n\r\n[TgGame.TgClientSettings]\r\nDesiredAspectRatio=SETTINGAR_16x9\r\n"
              "VoiceVolume=0.500000\r\nMusicVolume=0.500000\r\nSFXVolume=0.500000\r\nMasterVolume=0.500000");
    EXPECT_EQ(read_file(game.config / "RealmGame.ini"),
              "[TgGame.TgClientSettings]\r\nDesiredAspectRatio=SETTINGAR_16x9\r\nVoiceVolume=0.500000\r\n"
              "MusicVolume=0.500000\r\nSFXVolume=0.500000\r\nMasterVolume=0.500000\r\nOther=1\r\n");
    for (const char* f : {"DefaultInput.ini", "RealmSystemSettings.ini", "DefaultGame.ini", "RealmGame.ini"})
        EXPECT_EQ(mode_of(game.config / f), 0444u) << f;
    EXPECT_EQ(mode_of(game.config / "Keep.INI"), 0444u);

    // The watcher is set on the version folder, is running, and holds initial hashes for two
    // protected files.
    auto watcher = t.app.state<FileWatcherState>();
    EXPECT_EQ(*watcher->watched_path.lock(), game.version_dir.string());
    EXPECT_TRUE(*watcher->watcher.lock());
    EXPECT_EQ(watcher->initial_hashes->lock()->size(), 2u);

    const std::string c = game.config.string() + "/";
    // Order matters. Files are made writable, written, hashed, set read-only, and the watcher
    // starts before the spawn, so the game never runs with unwatched files.
    EXPECT_EQ(lines_from_separator(),
              "========================================\n"
              "[Launch] Initiating game launch for user: 'bob'\n"
              "[Launch] Making all INI files writable before modification...\n"
              "[Launch] Generating DefaultInput.ini...\n"
              "[Launch] Wrote updated DefaultInput.ini successfully.\n"
              "[Launch] Applied system preset: default\n"
              "[Settings] Safely updated audio/display settings in " + c + "DefaultGame.ini\n"
              "[Settings] Safely updated audio/display settings in " + c + "RealmGame.ini\n"
              "[Tamper-Check] Calculating initial hashes for protected INI files...\n"
              "[Launch] Setting all INI files to read-only...\n"
              "[Launch] All INI files are now read-only.\n"
              "[Tamper-Check] Starting file watcher...\n"
              "[Tamper-Check] File watcher is now active on path: " + game.version_dir.string() + "\n"
              "[Launch] Spawning game process...\n"
              "[Launch] Game process spawned with PID: " + rec[1] + "\n");
}

TEST_F(Launch, StoredSettingsPresetAndMonitorSize) {
    FakeGame game(install, "5.0", 30);
    {
        // Scoped so the settings lock is released before the launch takes it to read these values.
        auto s = t.settings()->settings.lock();
        config::GameSettings g;
        g.master_volume = "0.25";
        g.keybindings = config::KeyMap{{"GBA_Jump", "J"}};
        s->game_settings = g;
        s->selected_system_preset = "low";
    }
    FixedDisplay display;
    // The service holds a pointer to this local, which lives until the test ends, past the
    // post-launch check waited for below.
    t.app.services().display = &display;
    auto r = request(install);
    r.party_id = "party-9";
    r.is_reconnect = true;
    ASSERT_TRUE(launch(r));
    auto rec = game.recorded();
    ASSERT_EQ(rec.size(), 8u);
    // The explicit party id replaces solo_bob, and reconnecting=true follows fillmyteam as the
    // last field.
    EXPECT_EQ(rec[2].substr(rec[2].find("?partyid=")), "?partyid=party-9?classid=-1?skinid=14173?headid=23274?mountid=12616"
                                                         "?contrailid=23383?mapmarkerid=24069?voicepackid=23303"
                                                         "?fillmyteam=true?reconnecting=true");
    EXPECT_EQ(rec[3], "resx=2560");
    EXPECT_EQ(rec[4], "resy=1440");
    EXPECT_NE(read_file(game.config / "DefaultInput.ini").find("\r\n+Bindings=(Name=\"J\",Command=\"GBA_Jump\")\r\n"),
              std::string::npos);
    EXPECT_EQ(read_file(game.config / "RealmSystemSettings.ini"), config::normalize_crlf(config::select_preset_text("low")));
    // Stored master volume 0.25 is written with six decimals as 0.250000, while the other volumes
    // keep their defaults.
    EXPECT_NE(read_file(game.config / "RealmGame.ini").find("MasterVolume=0.250000\r\n"), std::string::npos);
    EXPECT_NE(t.log_text().find("[Launch] Applied system preset: low\n"), std::string::npos);
    // Waiting for the success event lets the post-launch check finish while the fixture and
    // FakeGame still exist.
    ASSERT_TRUE(t.events.wait_for("game-launch-success"));
}

TEST_F(Launch, AGameThatEndsEarlyIsReported) {
    // The fake game here ends before the post-launch check looks at it, so the check reports
    // failure instead of success.
    FakeGame game(install, "5.0", 0);
    fast.post_launch_delay = 3s;  // room for the fake game to start and end on a loaded machine
    ASSERT_TRUE(launch(request(install)));
    ASSERT_TRUE(t.events.wait_for("game-launch-failed"));
    EXPECT_EQ(t.events.payloads("game-launch-failed"),
              std::vector<std::string>{"\"Game process terminated unexpectedly after launch.\""});
    EXPECT_TRUE(t.events.payloads("game-launch-success").empty());
}

// A process that may start no further thread has no timer for the post-launch check: the page
// is answered at once from what the process table says, and the log says why.
[[noreturn]] void monitors_without_threads() {
    TestApp t;
    ::chmod(t.dir.path().c_str(), 0755);  // the log is read back as the user this process becomes
    // From here on the process may start no further thread, so monitor_launched_game has to answer
    // inline.
    limit_threads(1);
    int failures = 0;
    // This process's own id is alive, so the check answers success. The second id can belong to no
    // process, so it answers with kGameExitedText.
    config::monitor_launched_game(t.app, t.events, static_cast<std::uint32_t>(getpid()), 10min, *t.log());
    config::monitor_launched_game(t.app, t.events, 999'999'999u, 10min, *t.log());  // above any process id
    // Each failed check adds its own weight (1, 10 or 100) to the exit code, so a nonzero code
    // tells which checks failed. _Exit skips destructors and atexit handlers in the child.
    if (t.events.payloads("game-launch-success") != std::vector<std::string>{"\"\""}) ++failures;
    if (t.events.payloads("game-launch-failed") != std::vector<std::string>{Json(config::kGameExitedText).dump()})
        failures += 10;
    const std::string line = std::string(config::kMonitorRefusedLog) + "\n";
    // Both calls log the refusal line once each, so the whole log is that line twice and nothing
    // else.
    if (t.log_text() != line + line) failures += 100;
    std::_Exit(failures);
}

TEST(LaunchLimits, APostLaunchCheckWithNoThreadToWaitIsAnsweredAtOnceAndLogged) {
    // The thread limit cannot be undone, so the check runs in a death-test child. The threadsafe
    // style re-runs the test binary, so the child starts from a single thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(monitors_without_threads(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Launch, MissingGameFailsAtOnce) {
    FakeGame game(install, "5.0", 0);
    // Checked at the end to show that a refused launch creates no folder for the version it was
    // given.
    fs::path never = install / "6.0";
    // Even "5.0/../5.0", which would lead to the installed 5.0, is reported as not found. ".." and
    // "" are refused as well. The message shows each path joined as written, without normalising
    // it.
    struct Case {
        std::string version, exe;
    } cases[] = {
        {"6.0", (install / "6.0/Vaded-Iredad/Binaries/Win64/Realm.exe").string()},
        {"..", (install / "../Vaded-Iredad/Binaries/Win64/Realm.exe").string()},
        {"", (install / "Vaded-Iredad/Binaries/Win64/Realm.exe").string()},
        {"5.0/../5.0", (install / "5.0/../5.0/Vaded-Iredad/Binaries/Win64/Realm.exe").string()},
    };
    for (const auto& c : cases) {
        auto r = launch(request(install, c.version));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Game executable not found: " + c.exe);
        // Every refusal is also emitted as a JSON string, and the log ends right after the error
        // line, so no file step ran.
        EXPECT_EQ(t.events.payloads("game-launch-failed").back(), Json(r.error()).dump());
        EXPECT_EQ(lines_from_separator(), "========================================\n"
                                          "[Launch] Initiating game launch for user: 'bob'\n"
                                          "[Launch] ERROR: " + r.error() + "\n");
    }
    // Four cases, four failure events: none was skipped or sent twice.
    EXPECT_EQ(t.events.payloads("game-launch-failed").size(), 4u);
    EXPECT_FALSE(fs::exists(never));
    EXPECT_FALSE(fs::exists(game.config / "DefaultInput.ini"));
    EXPECT_FALSE(*t.app.state<FileWatcherState>()->watcher.lock());
}

TEST_F(Launch, ValuesThatWouldChangeTheCommandLineAreRejected) {
    FakeGame game(install, "5.0", 0);
    auto r = request(install);
    // A '?' in the username would add a classid field of its own to the URL.
    r.username = "bob?classid=1";
    EXPECT_EQ(launch(r).error(), "Invalid username: it must not contain '?', white space or control characters.");
    r = request(install);
    // A space in the server address would split it into a second command-line argument.
    r.server_ip = "1.2.3.4 -log";
    EXPECT_EQ(launch(r).error(), "Invalid server address: it must not contain '?', white space or control characters.");
    r = request(install);
    r.party_id = "p\x01";
    EXPECT_EQ(launch(r).error(), "Invalid party id: it must not contain '?', white space or control characters.");
    r = request(install);
    // The install path is not part of the URL, so only control characters are refused in it.
    r.install_path += "\n";
    EXPECT_EQ(launch(r).error(), "Invalid install path: it must not contain control characters.");
    EXPECT_FALSE(fs::exists(game.config / "DefaultInput.ini"));
    EXPECT_FALSE(fs::exists(game.record));
}

TEST_F(Launch, AMissingGameFileStopsBeforeTheWatcher) {
    FakeGame game(install, "5.0", 0);
    // DefaultGame.ini is needed only after DefaultInput.ini and RealmSystemSettings.ini have been
    // written.
    fs::remove(game.config / "DefaultGame.ini");
    auto r = launch(request(install));
    EXPECT_EQ(r.error(), "Required config file missing, cannot apply settings: " + (game.config / "DefaultGame.ini").string());
    // The two files written before the failure stay behind. They are still writable, because
    // read-only is set only after every file is written.
    EXPECT_TRUE(fs::exists(game.config / "DefaultInput.ini"));
    EXPECT_TRUE(fs::exists(game.config / "RealmSystemSettings.ini"));
    EXPECT_NE(mode_of(game.config / "DefaultInput.ini") & 0200, 0u);  // left writable
    EXPECT_FALSE(*t.app.state<FileWatcherState>()->watcher.lock());
    // This failure is only returned to the caller: no failure event is emitted, unlike a missing
    // executable or a spawn error.
    EXPECT_TRUE(t.events.events().empty());
}

TEST_F(Launch, ASpawnFailureIsLoggedAndAnnounced) {
    FakeGame game(install, "5.0", 0);
    // Nobody may read it, so the launch gives it no run bit either.
    fs::permissions(game.exe, fs::perms::owner_write);
    auto r = launch(request(install));
    // The spawn error carries the system's message with the error number, in the form "text (os
    // error N)".
    EXPECT_EQ(r.error(), "Failed to spawn game process: Permission denied (os error 13)");
    EXPECT_EQ(t.events.payloads("game-launch-failed"), std::vector<std::string>{Json(r.error()).dump()});
    EXPECT_NE(t.log_text().find("[Launch] Spawning game process...\n[Launch] ERROR: " + r.error() + "\n"),
              std::string::npos);
}

// What a folder holds, links not followed: each entry's kind, permission bits and content (or
// link target; a long content by its size and hash), so a test sees anything created, changed or
// re-moded there.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keys are paths relative to root, so two snapshots of the same folder compare entry by entry.
    std::map<std::string, std::string> out;
    std::error_code ec;
    // The error_code overload stops the walk at the first failure instead of throwing, and a link
    // is not descended.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path& p = it->path();
        // lstat reports a link itself, not its target, so planted links are recorded as links and
        // never opened.
        struct stat st {};
        ::lstat(p.c_str(), &st);
        // The whole st_mode goes in, type bits included, so a change of kind or of permission both
        // alter the entry.
        std::string what = std::to_string(st.st_mode) + " ";
        // Only regular files are read, so the FIFO in the outside folder is never opened, which
        // could block.
        if (S_ISREG(st.st_mode)) {
            const std::string content = read_file(p);
            // Under 100 bytes the content is kept verbatim; a larger file is recorded by its size
            // and std::hash, keeping the map small.
            what += content.size() < 100 ? content
                                         : std::to_string(content.size()) + " bytes, hash " +
                                               std::to_string(std::hash<std::string>{}(content));
        }
        if (S_ISLNK(st.st_mode)) what += fs::read_symlink(p).string();
        out[fs::relative(p, root).string()] = what;
    }
    return out;
}

// Runs the launch on a thread of its own: none when it has not answered within 30 s.
std::optional<Result<JsonText>> launch_within_30s(const std::function<Result<JsonText>()>& launch) {
    // The task is held by a shared_ptr, so the detached thread keeps it alive even after this
    // function gives up on it.
    auto task = std::make_shared<std::packaged_task<Result<JsonText>()>>(launch);
    auto done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    // On timeout the thread is left running; get() is only called once the result is ready, so it
    // never blocks here.
    if (done.wait_for(30s) != std::future_status::ready) return std::nullopt;
    return done.get();
}

// Links, special files and an oversized file planted where the launch reads or writes its INI
// files, or in place of a folder on the way there. Each is refused with a text that names it;
// nothing outside the version folder is read into it, created, changed or re-moded; the launch
// answers at once and leaves the next launch free to run.
TEST_F(Launch, PlantedLinksAndSpecialFilesAreRefused) {
    struct Case {
        std::string what;
        // Plants it into the version's tree; `outside` holds what links lead to.
        std::function<void(FakeGame& game, const fs::path& outside)> plant;
        // The launch's error text, "" for a launch that succeeds.
        std::function<std::string(const FakeGame& game)> error;
    };
    // Replaces a config file with a symlink. A relative target is taken inside the outside folder,
    // and an absolute one such as /dev/zero is used as given.
    auto link_at = [](const std::string& name, const std::string& target) {
        return [name, target](FakeGame& game, const fs::path& outside) {
            fs::remove(game.config / name);
            fs::create_symlink(target.front() == '/' ? fs::path(target) : outside / target, game.config / name);
        };
    };
    // Moves a whole folder of the version tree out and leaves a link in its place, so the launch
    // can reach its files only through that link.
    auto move_out = [](const std::string& folder, const std::string& to) {
        return [folder, to](FakeGame& game, const fs::path& outside) {
            fs::rename(game.version_dir / folder, outside / to);
            fs::create_symlink(outside / to, game.version_dir / folder);
        };
    };
    auto read_error = [](const std::string& name, const std::string& why) {
        return [name, why](const FakeGame& game) {
            return "Failed to read INI file " + (game.config / name).string() + ": " + why;
        };
    };
    auto folder_error = [](const std::string& folder) {
        return [folder](const FakeGame& game) {
            return "Failed to create config dir: " + (game.version_dir / folder).string() +
                   ": Is a symbolic link, not a folder";
        };
    };
    // The shared reason text for every case where a symlink stands under an INI name.
    const std::string link = "Is a symbolic link, not a regular file";
    // The last case has a link under a name the launch does not write; its "" error means the
    // launch must still succeed.
    const Case cases[] = {
        {"DefaultGame.ini linked to a private file", link_at("DefaultGame.ini", "private.txt"),
         read_error("DefaultGame.ini", link)},
        {"RealmGame.ini linked to a private file", link_at("RealmGame.ini", "private.txt"),
         read_error("RealmGame.ini", link)},
        {"DefaultInput.ini linked to a private file", link_at("DefaultInput.ini", "private.txt"),
         [&](const FakeGame&) { return "Failed to write DefaultInput.ini: " + link; }},
        {"RealmSystemSettings.ini linked to a private file", link_at("RealmSystemSettings.ini", "private.txt"),
         [&](const FakeGame& game) { return (game.config / "RealmSystemSettings.ini").string() + ": " + link; }},
        {"Config linked to an outside folder", move_out("Vaded-Iredad/RealmGame/Config", "cfg"),
         folder_error("Vaded-Iredad/RealmGame/Config")},
        {"RealmGame linked to an outside folder", move_out("Vaded-Iredad/RealmGame", "realm"),
         folder_error("Vaded-Iredad/RealmGame")},
        {"Vaded-Iredad linked to an outside folder", move_out("Vaded-Iredad", "vaded"), folder_error("Vaded-Iredad")},
        {"DefaultGame.ini a FIFO",
         [](FakeGame& game, const fs::path&) {
             fs::remove(game.config / "DefaultGame.ini");
             // An ASSERT inside this lambda returns only from the lambda; the failure is still
             // recorded for the test.
             ASSERT_EQ(::mkfifo((game.config / "DefaultGame.ini").c_str(), 0644), 0);
         },
         read_error("DefaultGame.ini", "Is a FIFO, not a regular file")},
        {"DefaultGame.ini linked to a FIFO", link_at("DefaultGame.ini", "fifo"), read_error("DefaultGame.ini", link)},
        {"DefaultGame.ini linked to /dev/zero", link_at("DefaultGame.ini", "/dev/zero"),
         read_error("DefaultGame.ini", link)},
        {"DefaultGame.ini larger than 16 MiB",
         [](FakeGame& game, const fs::path&) { fs::resize_file(game.config / "DefaultGame.ini", 17u << 20); },
         read_error("DefaultGame.ini", "Is larger than 16 MiB")},
        {"a link beside the INI files", link_at("Extra.ini", "private.txt"), [](const FakeGame&) { return ""; }},
    };

    // Each case gets its own version folder and outside folder, so no case leaves state behind for
    // the next.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string version = "case-" + std::to_string(++n);
        FakeGame game(install, version, 0);
        const fs::path outside = t.dir / ("outside-" + version);
        // Starts with a section header the launch parses and holds the word "secret", so any copy
        // of it into the version tree is found by the scan below.
        write_file(outside / "private.txt", "[TgGame.TgClientSettings]\r\nsecret of " + version + "\r\n");
        ::chmod((outside / "private.txt").c_str(), 0600);
        ASSERT_EQ(::mkfifo((outside / "fifo").c_str(), 0644), 0);
        c.plant(game, outside);
        // The Config folder wherever it now lies holds one more INI file of its own.
        write_file(game.config / "Unrelated.ini", "unrelated");
        ::chmod((game.config / "Unrelated.ini").c_str(), 0644);
        // Taken after planting, so only what the launch itself does to the outside folder can
        // change the snapshot.
        const auto before = snapshot(outside);
        // Clears any watcher left by an earlier case, so the check below sees only this launch's
        // watcher.
        t.app.state<FileWatcherState>()->watcher.lock()->reset();

        // Run with a 30 s limit, because a launch that blocked on a FIFO would otherwise hang the
        // test.
        auto r = launch_within_30s([&] { return launch(request(install, version)); });
        ASSERT_TRUE(r) << "the launch did not answer";
        const std::string want = c.error(game);
        EXPECT_EQ(r->ok() ? "" : r->error(), want);
        EXPECT_EQ(snapshot(outside), before);
        for (const auto& e : fs::recursive_directory_iterator(game.version_dir)) {
            // Scans only regular, non-link files under 1 MiB, which skips the links, the FIFO and
            // the 17 MiB file.
            if (e.is_regular_file() && !e.is_symlink() && e.file_size() < (1u << 20)) {
                EXPECT_EQ(read_file(e.path()).find("secret"), std::string::npos) << e.path();
            }
        }
        // A refused launch must not leave a watcher running.
        if (!want.empty()) {
            EXPECT_FALSE(*t.app.state<FileWatcherState>()->watcher.lock());
        }

        // The launch lock was released: another launch runs through.
        FakeGame clean(install, "clean-" + version, 0);
        // A refusal that kept the launch lock would make this second launch hang; the limit turns
        // that into a failure.
        auto next = launch_within_30s([&] { return launch(request(install, "clean-" + version)); });
        ASSERT_TRUE(next) << "the next launch did not answer";
        EXPECT_TRUE(*next) << next->error();
    }
}

// A device node under an INI name is refused without being opened (only root may make one).
TEST_F(Launch, ADeviceUnderAnIniNameIsRefused) {
    FakeGame game(install, "5.0", 0);
    fs::remove(game.config / "RealmGame.ini");
    // Making a device node needs privilege, so the test skips where mknod fails.
    if (::mknod((game.config / "RealmGame.ini").c_str(), S_IFCHR | 0644, makedev(1, 5)) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    auto r = launch_within_30s([&] { return launch(request(install)); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error(), "Failed to read INI file " + (game.config / "RealmGame.ini").string() +
                              ": Is a device, not a regular file");
    // The first game file was already updated, as a failure of the second one leaves it.
    EXPECT_NE(read_file(game.config / "DefaultGame.ini").find("MasterVolume=0.500000"), std::string::npos);
}

// The disk fills up while the launch rewrites the game's own DefaultGame.ini: the launch fails
// with the system's text, the file keeps every byte it had, and no temporary file stays behind.
TEST_F(Launch, AFullDiskLeavesTheGameFilesWhole) {
    // A 1 MiB tmpfs, so the disk can be filled on purpose without touching the real one.
    SmallDisk disk(1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.why_not();
    FakeGame game(disk.path() / "Games", "5.0", 0);
    std::string big = "[Engine.GameInfo]\r\n";
    // Keys are added until the file reaches at least 300 KiB (300 * 1024 bytes), more than the
    // space left later.
    for (int i = 0; big.size() < 300 * 1024; ++i) big += "Key" + std::to_string(i) + "=a value the game keeps\r\n";
    write_file(game.config / "DefaultGame.ini", big);
    // Room for the launcher's own two files, not for a second copy of DefaultGame.ini.
    disk.fill_leaving(160 * 1024);

    // With 160 KiB free, the two launcher files fit, but a new 300 KiB copy of DefaultGame.ini
    // does not, so the failure comes at that write.
    auto r = launch(request(disk.path() / "Games"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to write updated INI file " + (game.config / "DefaultGame.ini").string() +
                             ": No space left on device (os error 28)");
    // The original file is byte-for-byte unchanged: the updated text was never written over it.
    EXPECT_EQ(read_file(game.config / "DefaultGame.ini"), big);
    // RealmSystemSettings.ini was written before the failure and stays in place.
    EXPECT_EQ(read_file(game.config / "RealmSystemSettings.ini"), config::normalize_crlf(config::select_preset_text("default")));
    // Only the four INI names remain, so no temporary file was left in the folder.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(game.config)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DefaultGame.ini", "DefaultInput.ini", "RealmGame.ini",
                                               "RealmSystemSettings.ini"}));
}

// Two launches race on two threads. The log must show the first launch reach "Spawning" before the
// second separator, so the steps up to the spawn run under one lock.
TEST_F(Launch, LaunchesAreSerialisedUpToTheSpawn) {
    FakeGame a(install, "5.0", 30);
    FakeGame b(install, "6.0", 30);
    std::thread other([&] { EXPECT_TRUE(launch(request(install, "6.0"))); });
    EXPECT_TRUE(launch(request(install, "5.0")));
    other.join();
    std::string log = t.log_text();
    auto first = log.find("========================================");
    auto second = log.find("========================================", first + 1);
    ASSERT_NE(second, std::string::npos);
    auto spawning = log.find("[Launch] Spawning game process...", first);
    EXPECT_LT(spawning, second);
    // The second "Initiating" line must be the one after the second separator, so no launch began
    // inside the other's section.
    EXPECT_EQ(log.find("[Launch] Initiating", log.find("[Launch] Initiating", first) + 1), log.find("[Launch] Initiating", second));
    // Lets the post-launch checks report before the fake games and the fixture are torn down.
    ASSERT_TRUE(t.events.wait_for("game-launch-success"));
}

}  // namespace
}  // namespace pw::test
