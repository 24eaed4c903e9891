// Start-up through the real pellwick-host: the log file and its fallbacks, ".env" and API_BASE_URL.
#include "build_config.hpp"
#include "common/test_app.hpp"
#include "platform/updater.hpp"
#include "shell/startup.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <regex>

namespace pw::test {
namespace {

std::vector<std::string> log_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream ss(text);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
}

const std::vector<std::string> kVersionCall = {R"({"id":1,"cmd":"get_app_version"})"};

TEST(Startup, WithoutEnvFileOrVariableTheBuiltInUrlIsUsedAndEveryLineIsWritten) {
    TempDir dir;
    auto run = run_host({}, dir.path());
    EXPECT_EQ(run.exit_code, 0);
    auto lines = log_lines(run.log_text);
    ASSERT_EQ(lines.size(), 8u) << run.log_text;
    EXPECT_EQ(lines[0], std::string(40, '-'));
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[Init\] Starting application at [0-9]+)"))) << lines[1];
    EXPECT_EQ(lines[2], "[API] Failed to load .env: path not found");
    EXPECT_EQ(lines[3], "[API] API_BASE_URL error: environment variable not found. Using fallback URL.");
    EXPECT_TRUE(std::regex_match(lines[4], std::regex(R"(\[Init\] Open file limit: [0-9]+( \(raised from [0-9]+\))?)")))
        << lines[4];
    EXPECT_EQ(lines[5], "[Settings] Settings path: \"" +
                            (dir / "config" / "com.pellwick.app" / "pellwick_launcher_settings.json").string() + "\"");
    EXPECT_EQ(lines[6], "[Settings] Settings file does not exist, using defaults");
    EXPECT_EQ(lines[7], "[Exit] Exit requested. Closing Discord RPC and shutting down.");
    EXPECT_EQ(shell::builtin_api_base_url(), "http://127.0.0.1:8080/api");
}

TEST(Startup, EnvFileCases) {
    struct Case {
        const char* name;
        std::string env_file;                 // content of .env ("" = none)
        bool in_parent;                       // .env one folder above the working folder
        std::vector<std::string> process_env;
        std::string env_line, url_line;
    } cases[] = {
        {"in the working folder, trailing slash kept", "API_BASE_URL=http://h.example:1/api/\n", false, {},
         "[API] Loaded .env file successfully", "[API] API_BASE_URL loaded: http://h.example:1/api/"},
        {"only in a parent folder", "# comment\n\nexport API_BASE_URL='http://parent:2/api'\n", true, {},
         "[API] Loaded .env file successfully", "[API] API_BASE_URL loaded: http://parent:2/api"},
        {"the environment wins over the file", "API_BASE_URL=http://file:3/api\n", false,
         {"API_BASE_URL=http://env:4/api"}, "[API] Loaded .env file successfully",
         "[API] API_BASE_URL loaded: http://env:4/api"},
        {"a bad line stops loading, earlier lines stay", "API_BASE_URL=\"http://early:5/api\"\nfoo bar\nLATE=1\n",
         false, {}, "[API] Failed to load .env: Error parsing line: 'foo bar', error at line index: 4",
         "[API] API_BASE_URL loaded: http://early:5/api"},
        {"a key must start with a letter", "1X=2\n", false, {},
         "[API] Failed to load .env: Error parsing line: '1X=2', error at line index: 0",
         "[API] API_BASE_URL error: environment variable not found. Using fallback URL."},
        {"credentials never reach the log", "", false, {"API_BASE_URL=https://user:secret@host:6/api"},
         "[API] Failed to load .env: path not found", "[API] API_BASE_URL loaded: https://***@host:6/api"},
        {"control characters are escaped", "", false, {"API_BASE_URL=http://a\n[Fake] line"},
         "[API] Failed to load .env: path not found", "[API] API_BASE_URL loaded: http://a\\n[Fake] line"},
        {"a value that is not Unicode", "", false, {"API_BASE_URL=http://a\xff/b"},
         "[API] Failed to load .env: path not found",
         "[API] API_BASE_URL error: environment variable was not valid unicode: \"http://a\\xFF/b\". Using "
         "fallback URL."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::path cwd = dir / "work";
        fs::create_directories(cwd);
        if (!c.env_file.empty()) write_file((c.in_parent ? dir.path() : cwd) / ".env", c.env_file);
        auto run = run_host({}, cwd, c.process_env);
        auto lines = log_lines(run.log_text);
        ASSERT_GE(lines.size(), 4u) << run.log_text;
        EXPECT_EQ(lines[2], c.env_line);
        EXPECT_EQ(lines[3], c.url_line);
    }
}

// A ".env" planted in a parent folder gives the backend base URL and nothing else: it cannot
// move the game's update server, the launcher's update host or the updater's key. The file's
// own variables still serve "${NAME}" in its later lines.
TEST(Startup, AnEnvFileSetsTheBackendUrlAndNothingElse) {
    httplib::Server elsewhere;
    std::atomic<int> requests{0};
    elsewhere.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content("{}", "application/json");
    });
    const int port = elsewhere.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { elsewhere.listen_after_bind(); });
    const std::string url = "http://127.0.0.1:" + std::to_string(port);

    TempDir dir;
    const fs::path cwd = dir / "games" / "work";
    fs::create_directories(cwd);
    write_file(dir / ".env", "HOST=127.0.0.1\n"
                             "API_BASE_URL=http://${HOST}:9/api\n"
                             "PELLWICK_UPDATE_URL=" + url + "\n"
                             "PELLWICK_LAUNCHER_UPDATE_HOST=" + url + "\n"
                             "PELLWICK_UPDATER_PUBKEY=AAAA\n");
    auto run = run_host({R"({"id":1,"cmd":"check_for_game_updates"})"}, cwd);
    elsewhere.stop();
    serving.join();
    auto lines = log_lines(run.log_text);
    ASSERT_GE(lines.size(), 4u) << run.log_text;
    EXPECT_EQ(lines[2], "[API] Loaded .env file successfully");
    EXPECT_EQ(lines[3], "[API] API_BASE_URL loaded: http://127.0.0.1:9/api");
    EXPECT_EQ(std::count_if(run.lines.begin(), run.lines.end(),
                            [](const std::string& l) { return l.rfind(R"({"id":1,)", 0) == 0; }),
              1);
    EXPECT_EQ(requests, 0) << "the game-files check asked the server the .env file named";

    // In this process: after the same step the updater still has its built-in host and key.
    const auto before = fs::current_path();
    fs::current_path(cwd);
    for (const char* name : {"API_BASE_URL", "HOST", "PELLWICK_UPDATE_URL", "PELLWICK_LAUNCHER_UPDATE_HOST",
                             "PELLWICK_UPDATER_PUBKEY"})
        ::unsetenv(name);
    EXPECT_EQ(shell::load_env_file(), "[API] Loaded .env file successfully");
    fs::current_path(before);
    EXPECT_STREQ(std::getenv("API_BASE_URL"), "http://127.0.0.1:9/api");
    for (const char* name : {"HOST", "PELLWICK_UPDATE_URL", "PELLWICK_LAUNCHER_UPDATE_HOST", "PELLWICK_UPDATER_PUBKEY"})
        EXPECT_EQ(std::getenv(name), nullptr) << name;
    auto cfg = platform::updater_config("0.9.77", "/nowhere/pellwick");
    EXPECT_EQ(cfg.host, build::kLauncherUpdateHost);
    EXPECT_EQ(cfg.pubkey_base64, build::kUpdaterPubkey);
    ::unsetenv("API_BASE_URL");
}

// The game update server's address, read once at start-up: the variable when it holds a text,
// else the build setting.
TEST(Startup, UpdateServerAddress) {
    struct Case {
        const char* name;
        const char* value;  // nullptr: unset
        std::string want;
    };
    const std::vector<Case> cases{
        {"unset", nullptr, build::kUpdateServerUrl},
        {"empty", "", build::kUpdateServerUrl},
        {"set", "http://127.0.0.1:7/updates", "http://127.0.0.1:7/updates"},
    };
    for (const auto& c : cases) {
        if (c.value) ::setenv("PELLWICK_UPDATE_URL", c.value, 1);
        else ::unsetenv("PELLWICK_UPDATE_URL");
        EXPECT_EQ(shell::read_update_server_url(), c.want) << c.name;
    }
    ::unsetenv("PELLWICK_UPDATE_URL");
}

// The overrides of the process environment itself: the update host always, the updater's key
// only in a build made for the tests.
TEST(Startup, UpdaterOverridesFromTheProcessEnvironment) {
    ::setenv("PELLWICK_LAUNCHER_UPDATE_HOST", "http://127.0.0.1:1/", 1);
    ::setenv("PELLWICK_UPDATER_PUBKEY", "a-key-made-in-a-test", 1);
    auto cfg = platform::updater_config("0.9.77", "/nowhere/pellwick");
    ::unsetenv("PELLWICK_LAUNCHER_UPDATE_HOST");
    ::unsetenv("PELLWICK_UPDATER_PUBKEY");
    EXPECT_EQ(cfg.host, "http://127.0.0.1:1");
    EXPECT_EQ(cfg.pubkey_base64, build::kTestOverrides ? "a-key-made-in-a-test" : build::kUpdaterPubkey);
}

// The version comes from project() in CMakeLists.txt through the build header: the running
// program answers with it, and the page's package and its lock file carry the same.
TEST(Startup, TheVersionHasOneSource) {
    TempDir dir;
    const std::string version = build::kVersion;
    EXPECT_EQ(std::to_string(build::kVersionMajor) + "." + std::to_string(build::kVersionMinor) + "." +
                  std::to_string(build::kVersionPatch),
              version);
    auto run = run_host(kVersionCall, dir.path());
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0], R"({"id":1,"ok":")" + version + R"("})");
    const fs::path ui = fs::path(build::kSourceDir) / "ui";
    Json package = Json::parse(read_file(ui / "package.json"));
    EXPECT_EQ(package["version"], version) << "ui/package.json";
    Json lock = Json::parse(read_file(ui / "package-lock.json"));
    EXPECT_EQ(lock["version"], version) << "ui/package-lock.json";
    EXPECT_EQ(lock["packages"][""]["version"], version) << "ui/package-lock.json";
}

TEST(Startup, EveryStartAppendsToTheSameLog) {
    TempDir dir;
    run_host({}, dir.path());
    auto run = run_host({}, dir.path());
    auto lines = log_lines(run.log_text);
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[8], std::string(40, '-'));
}

// A start under a low open-file limit raises it to the most the process may have, and says so
// once.
TEST(Startup, TheOpenFileLimitIsRaisedToTheHardOneAndLoggedOnce) {
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
    if (was.rlim_max == RLIM_INFINITY || was.rlim_max <= 512) GTEST_SKIP() << "no room under the hard limit";
    rlimit low{512, was.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    TempDir dir;
    auto run = run_host({}, dir.path());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
    EXPECT_EQ(run.exit_code, 0);
    auto lines = log_lines(run.log_text);
    const std::string want = "[Init] Open file limit: " + std::to_string(was.rlim_max) + " (raised from 512)";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), want), 1) << run.log_text;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("[Init] Open file", 0) == 0; }), 1);
}

TEST(Startup, LogFallsBackToTheWorkingFolderAndStopsWhenNeitherOpens) {
    TempDir dir;
    // A folder where the log file should be makes opening it fail.
    fs::create_directories(dir / "bin" / "launcher_error.log");
    auto run = run_host(kVersionCall, dir.path());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.stderr_text.find("Failed to open primary log: Is a directory (os error 21). Trying fallback."),
              std::string::npos)
        << run.stderr_text;
    auto fallback = log_lines(read_file(dir / "launcher_error.log"));
    ASSERT_GE(fallback.size(), 4u);
    EXPECT_EQ(fallback[0], std::string(40, '-'));

    TempDir both;
    fs::create_directories(both / "bin" / "launcher_error.log");
    fs::create_directories(both / "launcher_error.log");
    auto stopped = run_host(kVersionCall, both.path());
    EXPECT_EQ(stopped.exit_code, 101);
    EXPECT_NE(stopped.stderr_text.find("Failed to open any log file"), std::string::npos);
    EXPECT_TRUE(stopped.lines.empty());
}

TEST(Startup, RedactsOnlyTheUserInfo) {
    EXPECT_EQ(shell::redact_url_credentials("http://u:p@h:1/a@b"), "http://***@h:1/a@b");
    EXPECT_EQ(shell::redact_url_credentials("http://h/a@b"), "http://h/a@b");
    EXPECT_EQ(shell::redact_url_credentials("no url"), "no url");
}

}  // namespace
}  // namespace pw::test
