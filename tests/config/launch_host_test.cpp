// launch_game and confirm_verification_complete through pellwick-host, with the real 7 s
// post-launch delay.
#include "common/scripted_server.hpp"
#include "common/test_app.hpp"
#include "config/game_tree.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace pw::test {
namespace {

// Builds one line of JSON that asks the host to run launch_game. Its fields come back in the
// argument string that the fake game records, for example username as custom_name and the null
// partyId as partyid=solo_hostuser.
std::string launch_line(int id, const fs::path& install, const std::string& version) {
    Json args = {{"version", version},     {"installPath", install.string()},
                 {"serverIp", "127.0.0.1"}, {"serverPort", 7777},
                 {"username", "hostuser"}, {"partyId", nullptr},
                 {"classId", 2285},        {"skinId", 23938},
                 {"headId", 23274},        {"mountId", 12616},
                 {"contrailId", 23383},    {"mapMarkerId", 24069},
                 {"fillTeamWithBots", false}, {"fillTeamWithHumans", true},
                 {"isReconnect", false}};
    return Json{{"id", id}, {"cmd", "launch_game"}, {"args", args}}.dump();
}

// The reply to the confirmation comes after 11 s, later than the 7 s check after launch. This
// means the success event must be printed before the reply to request 2. index_of returns
// out.size() when a line is missing, so ASSERT_LT checks that the line is there.
TEST(LaunchHost, LaunchesAndReportsSuccessSevenSecondsLater) {
    ScriptedServer backend;
    // The confirmation's reply comes late, which keeps the host running past the post-launch check.
    backend.route("POST", "/api/server/confirm_verification",
                  {200, "{\"ok\":true}", "application/json", {}, std::chrono::milliseconds(11000)});
    TempDir dir;
    // The fake game sleeps for 30 s, so it is still running at the check after launch. FakeGame's
    // destructor kills it.
    FakeGame game(dir / "Games", "5.0", 30);
    auto run = run_host({launch_line(1, dir / "Games", "5.0"),
                         R"({"id":2,"cmd":"confirm_verification_complete","args":{"username":"hostuser","instanceId":"i-7"}})"},
                        dir.path(), {"API_BASE_URL=" + backend.api_url()});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    std::vector<Json> out;
    for (const auto& l : run.lines) out.push_back(Json::parse(l));
    auto index_of = [&](const Json& want) {
        return std::find(out.begin(), out.end(), want) - out.begin();
    };
    auto launched = index_of(Json{{"id", 1}, {"ok", nullptr}});
    auto success = index_of(Json{{"event", "game-launch-success"}, {"payload", ""}});
    auto confirmed = index_of(Json{{"id", 2}, {"ok", nullptr}});
    ASSERT_LT(launched, static_cast<long>(out.size())) << run.stderr_text;
    ASSERT_LT(success, static_cast<long>(out.size()));
    EXPECT_LT(success, confirmed);
    EXPECT_LT(launched, success);

    auto rec = game.recorded();
    // The script records its working folder, its pid, and one line for each of its six arguments.
    // voicepackid is not part of the request, so the host supplies it.
    ASSERT_EQ(rec.size(), 8u);
    EXPECT_EQ(rec[0], (game.version_dir / "Vaded-Iredad/Binaries/Win64").string());
    EXPECT_EQ(rec[2], "127.0.0.1?custom_name=hostuser?partyid=solo_hostuser?classid=2285?skinid=23938?headid=23274"
                      "?mountid=12616?contrailid=23383?mapmarkerid=24069?voicepackid=23701?fillmyteam=false");
    EXPECT_EQ(std::vector<std::string>(rec.begin() + 3, rec.end()),
              (std::vector<std::string>{"resx=1920", "resy=1080", "-seekfreeloadingpcconsole", "-nohomedir", "-port=7777"}));
    EXPECT_EQ(read_file(game.config / "DefaultGame.ini"),
              "[Engine.GameInfo]\r\nMaxPlayers=32\r\n\r\n[TgGame.TgClientSettings]\r\nDesiredAspectRatio=SETTINGAR_16x9\r\n"
              "VoiceVolume=0.500000\r\nMusicVolume=0.500000\r\nSFXVolume=0.500000\r\nMasterVolume=0.500000");
    std::string input = read_file(game.config / "DefaultInput.ini");
    EXPECT_NE(input.find("\r\nMouseSensitivity=15\r\n"), std::string::npos);
    EXPECT_NE(input.find("\r\n; Custom keybindings from launcher\r\n+Bindings=(Name=\"Three\",Command=\"GBA_Ability_1\")\r\n"),
              std::string::npos);
    // The mask 0222 covers the write bits of owner, group and others, so none of the four game
    // files may be writable after the launch. TempDir gives the bits back when it is removed.
    for (const char* f : {"DefaultInput.ini", "RealmSystemSettings.ini", "DefaultGame.ini", "RealmGame.ini"}) {
        struct stat st {};
        ::stat((game.config / f).c_str(), &st);
        EXPECT_EQ(st.st_mode & 0222, 0u) << f;
    }
    EXPECT_NE(run.log_text.find("[Launch] Initiating game launch for user: 'hostuser'\n"), std::string::npos);
    EXPECT_NE(run.log_text.find("[Tamper-Check] File watcher is now active on path: " + game.version_dir.string() + "\n"),
              std::string::npos);
    // Because the script uses exec sleep, the pid that the script wrote is also the pid of the
    // process the host started.
    EXPECT_NE(run.log_text.find("[Launch] Game process spawned with PID: " + rec[1] + "\n"), std::string::npos);
    EXPECT_EQ(backend.requests_to("/api/server/confirm_verification").size(), 1u);
}

// The failure comes back through the output, an event followed by the error reply, while the host
// still exits with 0. No game folder may be created, because the check happens before any INI file
// is written.
TEST(LaunchHost, MissingExecutableFailsAtOnce) {
    TempDir dir;
    fs::create_directories(dir / "Games/5.0");
    auto run = run_host({launch_line(1, dir / "Games", "5.0")}, dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    const std::string text = "Game executable not found: " + (dir / "Games/5.0/Vaded-Iredad/Binaries/Win64/Realm.exe").string();
    std::vector<Json> out;
    for (const auto& l : run.lines) out.push_back(Json::parse(l));
    EXPECT_EQ(out, (std::vector<Json>{Json{{"event", "game-launch-failed"}, {"payload", text}}, Json{{"id", 1}, {"err", text}}}));
    EXPECT_NE(run.log_text.find("========================================\n"
                                "[Launch] Initiating game launch for user: 'hostuser'\n"
                                "[Launch] ERROR: " + text + "\n"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "Games/5.0/Vaded-Iredad"));
}

}  // namespace
}  // namespace pw::test
