// The pellwick-host protocol: one JSON line per call, replies and errors as lines.
#include "common/test_app.hpp"
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <set>

namespace pw::test {
namespace {

// Each reply line must be JSON, or parsing it fails the test.
Json parse_line(const std::string& l) { return Json::parse(l); }

TEST(Host, AnswersEveryLineAndReachesEveryCommand) {
    TempDir dir;
    // A wrong-case name, a non-JSON line, a line with no id, one with no cmd, a mistyped argument,
    // a bytes payload, a byte over 255 and an empty line.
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
    // Ids from 100 upward map back to command names, so each bytes reply can be checked against
    // its own command.
    std::map<int, std::string> ids;
    for (const auto& c : shell::command_table()) {
        bool has_parsed = false;
        for (const auto& a : c.args)
            if (a.kind <= shell::Kind::KeyMap) has_parsed = true;
        // A command with no parsed key would accept the bytes and run its body, so it is left out.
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
        // Null-id replies are kept in arrival order. The rest are keyed by the id's JSON dump, so
        // integer 1 becomes "1" and string "b" becomes "\"b\"".
        if (j["id"].is_null()) null_ids.push_back(j);
        else by_id[j["id"].dump()] = j;
    }
    EXPECT_EQ(by_id["1"]["err"], "Command Login not found");
    // Only two null ids are expected, so the empty input line must produce no reply at all.
    ASSERT_EQ(null_ids.size(), 2u);  // not JSON, no id
    // Takes the non-JSON line's reply to be the first null-id one, since that line comes before
    // the id-less one.
    EXPECT_EQ(null_ids[0]["err"].get<std::string>().rfind("invalid request line: ", 0), 0u);
    // The "b" line has no cmd; its error need only mention cmd.
    EXPECT_TRUE(by_id["\"b\""]["err"].get<std::string>().find("cmd") != std::string::npos);
    EXPECT_EQ(by_id["2"]["err"],
              "invalid args `channel` for command `get_chat_history`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(by_id["3"]["err"], "invalid args `payload` for command `login`: command login expected a value for key "
                                 "payload but the IPC call used a bytes payload");
    // [1,300] holds a value over 255; only that some error comes back is checked.
    EXPECT_TRUE(by_id["4"].contains("err"));
    for (const auto& [n, name] : ids) {
        SCOPED_TRACE(name);
        const Json& r = by_id[std::to_string(n)];
        ASSERT_TRUE(r.contains("err"));
        // Every bytes call must be rejected with the argument prefix naming its own command, never
        // "not found".
        EXPECT_EQ(r["err"].get<std::string>().rfind("invalid args `", 0), 0u) << r.dump();
        EXPECT_NE(r["err"].get<std::string>().find("for command `" + name + "`"), std::string::npos);
    }
}

// Each request line of the protocol and the one line it is answered with, exactly: what the
// line's envelope holds decides the id of the answer, the rejection text and whether the
// command's own argument texts are reached.
TEST(Host, AnswersEachEnvelopeWithItsExactLine) {
    TempDir dir;
    struct Case {
        std::string request, reply;
    };
    const std::string bytes_payload = "command login expected a value for key payload but the IPC call used a bytes payload";
    // Any JSON id, arrays included, is echoed unchanged. A non-string cmd counts as missing. A
    // non-object line counts as missing its id. A bytes field wins over args. Non-array or
    // out-of-range bytes are envelope errors. An args array acts like no args, and extra keys are
    // ignored.
    const std::vector<Case> cases = {
        {R"({"id":1,"cmd":"get_app_version","args":{}})", R"({"id":1,"ok":"0.9.77"})"},
        {R"({"id":2,"cmd":"get_app_version"})", R"({"id":2,"ok":"0.9.77"})"},
        {R"({"id":"s","cmd":"Login"})", R"({"id":"s","err":"Command Login not found"})"},
        {R"({"id":[1,{"a":2}],"cmd":"x"})", R"({"id":[1,{"a":2}],"err":"Command x not found"})"},
        {R"({"id":3,"cmd":"plugin:app|version"})", R"({"id":3,"err":"Command plugin:app|version not found"})"},
        {R"({"id":4})", R"({"id":4,"err":"invalid request line: missing \"cmd\""})"},
        {R"({"id":5,"cmd":7})", R"({"id":5,"err":"invalid request line: missing \"cmd\""})"},
        {R"({"cmd":"get_app_version"})", R"({"id":null,"err":"invalid request line: missing \"id\""})"},
        {R"([1,2])", R"({"id":null,"err":"invalid request line: missing \"id\""})"},
        {R"({"id":6,"cmd":"login","bytes":[]})", R"({"id":6,"err":"invalid args `payload` for command `login`: )" +
                                                     bytes_payload + R"("})"},
        {R"({"id":7,"cmd":"login","bytes":[0,255],"args":{"payload":{}}})",
         R"({"id":7,"err":"invalid args `payload` for command `login`: )" + bytes_payload + R"("})"},
        {R"({"id":8,"cmd":"login","bytes":[1,256]})",
         R"({"id":8,"err":"invalid request line: \"bytes\" must be an array of bytes"})"},
        {R"({"id":9,"cmd":"login","bytes":[-1]})",
         R"({"id":9,"err":"invalid request line: \"bytes\" must be an array of bytes"})"},
        {R"({"id":10,"cmd":"login","bytes":[1.5]})",
         R"({"id":10,"err":"invalid request line: \"bytes\" must be an array of bytes"})"},
        {R"({"id":11,"cmd":"login","bytes":"AQI="})",
         R"({"id":11,"err":"invalid request line: \"bytes\" must be an array of bytes"})"},
        {R"({"id":12,"cmd":"save_install_path","args":[]})",
         R"({"id":12,"err":"invalid args `path` for command `save_install_path`: command save_install_path missing required key path"})"},
        {R"({"id":13,"cmd":"save_install_path","args":{"path":5,"path2":1}})",
         R"({"id":13,"err":"invalid args `path` for command `save_install_path`: invalid type: integer `5`, expected a string"})"},
    };
    std::vector<std::string> input;
    for (const auto& c : cases) input.push_back(c.request);
    auto run = run_host(input, dir.path());
    EXPECT_EQ(run.exit_code, 0);
    // Asynchronous rows answer in the order they finish: compare the sets of lines.
    std::multiset<std::string> want, got(run.lines.begin(), run.lines.end());
    for (const auto& c : cases) want.insert(c.reply);
    EXPECT_EQ(got, want);

    // A line cut off mid-object is still answered once, with a null id.
    auto truncated = run_host({"{\"id\":1,"}, dir.path());
    ASSERT_EQ(truncated.lines.size(), 1u);
    Json j = parse_line(truncated.lines[0]);
    EXPECT_TRUE(j["id"].is_null());
    EXPECT_EQ(j["err"].get<std::string>().rfind("invalid request line: ", 0), 0u) << truncated.lines[0];
}

TEST(Host, WaitsForOutstandingRepliesAtEndOfInput) {
    TempDir dir;
    // Backend calls against a closed port: asynchronous, each answered before the host exits.
    std::vector<std::string> input;
    // Twenty asynchronous calls. End of input must not end the host before each one's reply is
    // written.
    for (int i = 0; i < 20; ++i) input.push_back(R"({"id":)" + std::to_string(i) + R"(,"cmd":"get_servers"})");
    auto run = run_host(input, dir.path(), {"API_BASE_URL=http://127.0.0.1:9/api"});
    EXPECT_EQ(run.exit_code, 0);
    std::set<int> seen;
    for (const auto& l : run.lines) {
        Json j = parse_line(l);
        // Only numeric ids are collected, so a null-id line could not hide a missing reply.
        if (j.contains("id") && j["id"].is_number()) seen.insert(j["id"].get<int>());
    }
    EXPECT_EQ(seen.size(), 20u);
    // The host must also log its exit path after the replies.
    EXPECT_NE(run.log_text.find("[Exit] Exit requested."), std::string::npos);
}

}  // namespace
}  // namespace pw::test
