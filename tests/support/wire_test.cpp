// Answer and event members as they leave the process: always valid UTF-8 and valid JSON.
#include "support/text.hpp"
#include "support/wire.hpp"

#include <gtest/gtest.h>

namespace pw {
namespace {

// Wraps the single member that append_answer writes in braces, so each result can be checked as a
// complete JSON object.
std::string answer(const Result<JsonText>& a) {
    std::string out = "{";
    wire::append_answer(out, a);
    return out + "}";
}

TEST(Wire, AnswersAreValidUtf8AndJsonWhateverTheyHold) {
    struct Case {
        Result<JsonText> in;
        std::string out;
    };
    // Parseable text passes through, and each invalid byte becomes U+FFFD. A cut multibyte
    // sequence becomes one U+FFFD. Text that does not parse, even when its bytes are invalid,
    // becomes a fixed error. Error strings are escaped and repaired instead.
    const std::vector<Case> cases = {
        {JsonText{R"({"a":[1,"x"]})"}, R"({"ok":{"a":[1,"x"]}})"},
        {JsonText{"\"bad \xff\xfe byte\""}, "{\"ok\":\"bad \xEF\xBF\xBD\xEF\xBF\xBD byte\"}"},
        {JsonText{"\"cut \xE2\x82\""}, "{\"ok\":\"cut \xEF\xBF\xBD\"}"},
        {JsonText{"not json"}, R"({"err":"the command's value could not be written as JSON"})"},
        {JsonText{"[1,2"}, R"({"err":"the command's value could not be written as JSON"})"},
        {JsonText{"\xff"}, R"({"err":"the command's value could not be written as JSON"})"},
        {err("for url (http://h\xff.invalid/)"), "{\"err\":\"for url (http://h\xEF\xBF\xBD.invalid/)\"}"},
        {err("quote \" and\nline"), R"({"err":"quote \" and\nline"})"},
    };
    // Each case is compared byte for byte and also checked for UTF-8 and JSON validity, so every
    // expected string must itself pass both checks.
    for (const auto& c : cases) {
        std::string got = answer(c.in);
        EXPECT_EQ(got, c.out);
        EXPECT_TRUE(is_valid_utf8(got));
        EXPECT_TRUE(Json::accept(got)) << got;
    }
}

TEST(Wire, EventsKeepTheirNameAndCarryAnErrorTextForAPayloadThatCannotBeWritten) {
    std::string out;
    // The byte \xc3 followed by '(' is not a complete sequence, so only \xc3 is replaced and '('
    // is kept.
    wire::append_event(out, "download-progress", JsonText{"{\"status_text\":\"Error: \xc3\x28\"}"});
    EXPECT_EQ(out, "\"event\":\"download-progress\",\"payload\":{\"status_text\":\"Error: \xEF\xBF\xBD(\"}");
    out.clear();
    // The event name survives, and the unparseable payload becomes a JSON string.
    wire::append_event(out, "x", JsonText{"{"});
    EXPECT_EQ(out, R"("event":"x","payload":"the value could not be written as JSON")");
}

TEST(Wire, ToTextReplacesBytesThatAreNotUtf8) {
    EXPECT_EQ(json_string("a\xff").text, "\"a\xEF\xBF\xBD\"");
    OJson o = OJson::object();
    o["path"] = std::string("/games/\xfe/x");
    EXPECT_EQ(to_text(o).text, "{\"path\":\"/games/\xEF\xBF\xBD/x\"}");
}

}  // namespace
}  // namespace pw
