// Every call is answered exactly once, and every text that leaves the process (reply, event,
// log line) is valid UTF-8, whatever bytes a hostile server put into it.
#include "fake_servers.hpp"
#include "host_session.hpp"
#include "support/text.hpp"

#include <gtest/gtest.h>

namespace pw::test {
namespace {

// A redirect to a host name that is not UTF-8; curl's own text of the URL keeps the raw bytes.
const std::string kBadHost = "http://h\xff\xfe.invalid/x";
const std::string kRepairedHost = "http://h\xEF\xBF\xBD\xEF\xBF\xBD.invalid/x";

std::string redirect_to_bad_host() {
    return "HTTP/1.1 302 Found\r\nLocation: " + kBadHost + "\r\nContent-Length: 0\r\n\r\n";
}

TEST(Answers, TextsThatAreNotUtf8AreRepairedInRepliesEventsAndTheLog) {
    RawResponder raw([](const std::string&) { return RawResponder::Action{RawResponder::Kind::Reply, redirect_to_bad_host()}; });
    TempDir dir;
    const std::string install = (dir / "games").string();
    std::vector<std::string> input = {
        R"({"id":1,"cmd":"get_servers"})",
        R"({"id":2,"cmd":"check_for_game_updates"})",
        R"({"id":3,"cmd":"start_download","args":{"version":"1.0","installPath":)" + Json(install).dump() +
            R"(,"baseUrl":)" + Json(raw.origin() + "/files/").dump() + "}}",
    };
    std::set<int> answered;
    bool final_event = false;
    auto run = run_host_until(
        input, dir.path(), {"API_BASE_URL=" + raw.origin() + "/api", "PELLWICK_UPDATE_URL=" + raw.origin()},
        [&](const std::string& line, const auto&) {
            Json j = Json::parse(line, nullptr, false);
            if (j.is_object() && j.contains("id") && j["id"].is_number()) answered.insert(j["id"].get<int>());
            if (j.is_object() && j.value("event", "") == "download-progress" &&
                j["payload"]["status_text"].get<std::string>().rfind("Error: ", 0) == 0)
                final_event = true;
            return answered.size() == 3 && final_event;
        },
        std::chrono::seconds(30));
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    std::map<int, Json> replies;
    std::vector<std::string> events;
    for (const auto& l : run.lines) {
        EXPECT_TRUE(is_valid_utf8(l)) << l;
        Json j = Json::parse(l, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << l;
        if (j.contains("id")) replies[j["id"].get<int>()] = j;
        if (j.contains("event") && j["event"] == "download-progress") events.push_back(j["payload"]["status_text"]);
    }
    EXPECT_EQ(err_of(replies[1]), "error sending request for url (" + kRepairedHost + ")");
    EXPECT_EQ(err_of(replies[2]), "Failed to fetch version info: error sending request for url (" + kRepairedHost + ")");
    EXPECT_EQ(replies[3].dump(), R"({"id":3,"ok":null})");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "Error: Failed to fetch manifest: error sending request for url (" + kRepairedHost + ")");
    EXPECT_TRUE(is_valid_utf8(run.log_text));
    EXPECT_NE(run.log_text.find("[Download] ERROR: fetch manifest: error sending request for url (" + kRepairedHost + ")"),
              std::string::npos)
        << run.log_text;
}

// Bytes that are not UTF-8 from the disk side: a resource folder and a configuration folder whose
// names hold them reach an error reply and a log line.
TEST(Answers, FileNamesThatAreNotUtf8ReachRepliesAndTheLogRepaired) {
    TempDir dir;
    const fs::path res = dir / "res\xff";
    const fs::path config = dir / "config\xfe";
    fs::create_directories(res / "assets/skins/5.png");  // a folder: reading it fails
    // Input stays open until both answers arrived: an unanswered call shows as a timeout.
    int answers = 0;
    auto run = run_host_until({R"({"id":1,"cmd":"get_asset_base64","args":{"assetType":"skin","assetId":5}})",
                               R"({"id":2,"cmd":"get_install_path"})"},
                              dir.path(), {"PELLWICK_RESOURCE_DIR=" + res.string(), "XDG_CONFIG_HOME=" + config.string()},
                              [&](const std::string& line, const auto&) { return line.find("\"id\":") != std::string::npos && ++answers == 2; },
                              std::chrono::seconds(20));
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    std::map<int, Json> replies;
    for (const auto& l : run.lines) {
        EXPECT_TRUE(is_valid_utf8(l)) << l;
        Json j = Json::parse(l, nullptr, false);
        if (j.is_object() && j.contains("id")) replies[j["id"].get<int>()] = j;
    }
    EXPECT_EQ(err_of(replies[1]), "Failed to read image file " + to_valid_utf8((res / "assets/skins/5.png").string()) +
                                      ": Is a directory (os error 21)");
    EXPECT_TRUE(replies[2].contains("ok"));
    EXPECT_TRUE(is_valid_utf8(run.log_text));
    EXPECT_NE(run.log_text.find("config\xEF\xBF\xBD"), std::string::npos) << run.log_text;
}

}  // namespace
}  // namespace pw::test
