// The pellwick-host protocol: one JSON line per call, replies and errors as lines.
#include "common/test_app.hpp"
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <set>

namespace pw::test {
namespace {

Json parse_line(const std::string& l) { return Json::parse(l); }

TEST(Host, AnswersEveryLineAndReachesEveryCommand) {
    TempDir dir;
    std::vector<std::string> input = {
        R"({"id":1,"cmd":"Login"})",
        R"(not json)",
        R"({"cmd":"get_app_version"})",
        R"({"id":"b","args":{}})",
        R"({"id":2,"cmd":"get_chat_history","args":{"channel":5}})",
        R"({"id":3,"cmd":"login","bytes":[1,2,3]})",
        R"({"id":4,"cmd":"login","bytes":[1,300]})",
        "",
    };
    // Every one of the 55 names reaches its row: with a bytes payload it is either rejected by
    // its first key (never "not found") or runs.
    int id = 100;
    std::map<int, std::string> ids;
    for (const auto& c : shell::command_table()) {
        bool has_parsed = false;
        for (const auto& a : c.args)
            if (a.kind <= shell::Kind::KeyMap) has_parsed = true;
        if (!has_parsed) continue;  // would run its body
        ids[id] = std::string(c.name);
        input.push_back(R"({"id":)" + std::to_string(id++) + R"(,"cmd":")" + std::string(c.name) + R"(","bytes":[0]})");
    }
    auto run = run_host(input, dir.path());
    EXPECT_EQ(run.exit_code, 0);
    std::map<std::string, Json> by_id;
    std::vector<Json> null_ids;
    for (const auto& l : run.lines) {
        Json j = parse_line(l);
        if (j["id"].is_null()) null_ids.push_back(j);
        else by_id[j["id"].dump()] = j;
    }
    EXPECT_EQ(by_id["1"]["err"], "Command Login not found");
    ASSERT_EQ(null_ids.size(), 2u);  // not JSON, no id
    EXPECT_EQ(null_ids[0]["err"].get<std::string>().rfind("invalid request line: ", 0), 0u);
    EXPECT_TRUE(by_id["\"b\""]["err"].get<std::string>().find("cmd") != std::string::npos);
    EXPECT_EQ(by_id["2"]["err"],
              "invalid args `channel` for command `get_chat_history`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(by_id["3"]["err"], "invalid args `payload` for command `login`: command login expected a value for key "
                                 "payload but the IPC call used a bytes payload");
    EXPECT_TRUE(by_id["4"].contains("err"));
    for (const auto& [n, name] : ids) {
        SCOPED_TRACE(name);
        const Json& r = by_id[std::to_string(n)];
        ASSERT_TRUE(r.contains("err"));
        EXPECT_EQ(r["err"].get<std::string>().rfind("invalid args `", 0), 0u) << r.dump();
        EXPECT_NE(r["err"].get<std::string>().find("for command `" + name + "`"), std::string::npos);
    }
}

TEST(Host, WaitsForOutstandingRepliesAtEndOfInput) {
    TempDir dir;
    // Backend calls against a closed port: asynchronous, each answered before the host exits.
    std::vector<std::string> input;
    for (int i = 0; i < 20; ++i) input.push_back(R"({"id":)" + std::to_string(i) + R"(,"cmd":"get_servers"})");
    auto run = run_host(input, dir.path(), {"API_BASE_URL=http://127.0.0.1:9/api"});
    EXPECT_EQ(run.exit_code, 0);
    std::set<int> seen;
    for (const auto& l : run.lines) {
        Json j = parse_line(l);
        if (j.contains("id") && j["id"].is_number()) seen.insert(j["id"].get<int>());
    }
    EXPECT_EQ(seen.size(), 20u);
    EXPECT_NE(run.log_text.find("[Exit] Exit requested."), std::string::npos);
}

}  // namespace
}  // namespace pw::test
