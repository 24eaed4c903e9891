// Start-up through the real pellwick-host: the log file and its fallbacks, ".env" and API_BASE_URL.
#include "common/test_app.hpp"
#include "shell/startup.hpp"

#include <gtest/gtest.h>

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
    ASSERT_EQ(lines.size(), 7u) << run.log_text;
    EXPECT_EQ(lines[0], std::string(40, '-'));
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[Init\] Starting application at [0-9]+)"))) << lines[1];
    EXPECT_EQ(lines[2], "[API] Failed to load .env: path not found");
    EXPECT_EQ(lines[3], "[API] API_BASE_URL error: environment variable not found. Using fallback URL.");
    EXPECT_EQ(lines[4], "[Settings] Settings path: \"" +
                            (dir / "config" / "com.pellwick.app" / "pellwick_launcher_settings.json").string() + "\"");
    EXPECT_EQ(lines[5], "[Settings] Settings file does not exist, using defaults");
    EXPECT_EQ(lines[6], "[Exit] Exit requested. Closing Discord RPC and shutting down.");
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

TEST(Startup, EveryStartAppendsToTheSameLog) {
    TempDir dir;
    run_host({}, dir.path());
    auto run = run_host({}, dir.path());
    auto lines = log_lines(run.log_text);
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[7], std::string(40, '-'));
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
