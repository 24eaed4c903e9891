/*
 * Tests the JSON reader in its tree-building form (parse, parse_value) and its streaming Cursor
 * form, and checks that both accept and refuse the same texts with identical messages and
 * line/column positions. Further tests cover how numbers are sorted into Int, UInt and Float,
 * member order and positions, and the record helpers that fill a struct from a field table, either
 * from a parsed Node or straight from a Cursor. They also cover the lenient
 * values_checked_when_read mode and the text helpers for escaping, percent-encoding, UTF-8 checks
 * and float formatting. The table-driven tests pair each input with its exact expected message.
 */
#include "support/json_describe.hpp"
#include "support/json_reader.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pw {
namespace {

// One table row: the input text and the exact error it must produce, or an empty message when it
// must parse.
struct Case {
    std::string input;
    std::string message;  // empty: accepted
};

// Gives depth arrays nested inside one another, e.g. nested(2) is "[[]]", for probing the depth
// limit.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReader, MessagesAndPositions) {
    // A column is the count of bytes read on the current line: EOF reports the bytes consumed (so
    // "" is column 0), and a bad byte reports its own 1-based place, e.g. in {"a" 1} the `1` is
    // byte 6.
    const std::vector<Case> cases = {
        // Ends of input.
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   \n  ", "EOF while parsing a value at line 2 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"ab\\", "EOF while parsing a string at line 1 column 4"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        // Structure.
        {"x", "expected value at line 1 column 1"},
        {"[,1]", "expected value at line 1 column 2"},
        {"\x80", "expected value at line 1 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"nulL", "expected ident at line 1 column 4"},
        {"tru e", "expected ident at line 1 column 4"},
        {"fals", "EOF while parsing a value at line 1 column 4"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,2}", "key must be a string at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"0x80", "trailing characters at line 1 column 2"},
        // Strings.
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12zz\"", "invalid escape at line 1 column 7"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"ab\xC3\"", "invalid unicode code point at line 1 column 5"},
        {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
        {"{\"k\xF5\x80\x80\x80\":1}", "invalid unicode code point at line 1 column 8"},
        {"\"\\ud83d\\ude00 \xC3\xA9 \\\"\\\\\\/\\b\\f\\n\\r\\t\"", ""},
        // Numbers.
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"[-]", "invalid number at line 1 column 3"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.a", "invalid number at line 1 column 3"},
        {"1.e1", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[-1e400]", "number out of range at line 1 column 7"},
        {"1" + std::string(309, '0'), "number out of range at line 1 column 310"},
        {"100e777777777777777777777777777", "number out of range at line 1 column 14"},
        {"1e-777777777777777777777777777", ""},
        // Positions across lines: the column counts bytes since the last line feed.
        {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
        {"[1,\n2,\n]", "trailing comma at line 3 column 1"},
        {"{}\n]", "trailing characters at line 2 column 1"},
        {"[\r\n\t\"\xC3\xA9\" x]", "expected `,` or `]` at line 2 column 7"},
        // Depth: 128 levels are read, the 129th is refused where it opens.
        {nested(128), ""},
        {nested(129), "recursion limit exceeded at line 1 column 129"},
        {std::string(128, '[') + "{\"a\":1}" + std::string(128, ']'), "recursion limit exceeded at line 1 column 129"},
        {" [1, {\"a\": [true, false, null]}, \"x\", -2.5e-3] \r\n", ""},
    };
    // Every case runs through both the tree parser and the Cursor, so the two readers cannot drift
    // apart.
    for (const auto& c : cases) {
        auto r = jsonr::parse(c.input);
        if (c.message.empty()) {
            EXPECT_TRUE(r.ok()) << debug_quote(c.input) << " -> " << (r.ok() ? "" : r.error());
        } else {
            // ASSERT stops the test here, so error() is only read from a result that failed.
            ASSERT_FALSE(r.ok()) << debug_quote(c.input) << " was accepted";
            EXPECT_EQ(r.error(), c.message) << debug_quote(c.input);
        }
        // Walking the document without a tree accepts and refuses alike, with the same message.
        jsonr::Cursor cursor(c.input);
        // The && means finish runs only after skip has walked one whole value; finish must then
        // refuse leftover text, as the `{} x` case needs.
        const bool walked = cursor.skip() && cursor.finish();
        EXPECT_EQ(walked, r.ok()) << debug_quote(c.input);
        if (!walked) {
            // Only a failed walk has a message to compare.
            EXPECT_EQ(cursor.error(), c.message) << debug_quote(c.input);
        }
    }
}

TEST(JsonReader, StringViewsPointIntoTheTextUnlessDecoded) {
    const std::string text = R"(["plain \u00e9", "caf)" "\xC3\xA9" R"(", "a\nb"])";
    jsonr::Cursor c(text);
    // Scratch buffer that read_string_view may decode into, reused for every item; each view is
    // copied into got before the next read.
    std::string decoded;
    std::vector<std::string> got;
    std::vector<bool> inside;
    bool more = false;
    ASSERT_TRUE(c.enter_array());
    // next_item clears more at the closing bracket; a failure also ends the loop and is caught by
    // the ok() check after it.
    while (c.next_item(more) && more) {
        std::string_view v;
        ASSERT_TRUE(c.read_string_view(v, decoded)) << c.error();
        got.emplace_back(v);
        // Records whether the view's bytes lie inside the source text rather than in the scratch
        // buffer.
        inside.push_back(v.data() >= text.data() && v.data() < text.data() + text.size());
    }
    ASSERT_TRUE(c.ok() && c.finish()) << c.error();
    EXPECT_EQ(got, (std::vector<std::string>{"plain \xC3\xA9", "caf\xC3\xA9", "a\nb"}));
    // Only the middle string, which has no escapes, is served straight from the text.
    EXPECT_EQ(inside, (std::vector<bool>{false, true, false}));
    // Truncated and invalid bytes, a bad escape and an unterminated string: the view reader must
    // fail with the tree parser's own message.
    for (const char* bad : {"\"ab\xC3\"", "\"\xff\"", "\"a\\x\"", "\"abc"}) {
        jsonr::Cursor b(bad);
        std::string_view v;
        EXPECT_FALSE(b.read_string_view(v, decoded)) << debug_quote(bad);
        EXPECT_EQ(b.error(), jsonr::parse(bad).error()) << debug_quote(bad);
    }
}

TEST(JsonReader, NumberClassification) {
    using T = jsonr::Node::Type;
    struct Num {
        std::string text;
        T type;
        // Compared as a double after taking the member that matches the type.
        double value;  // for Int, UInt and Float
    };
    // Non-negative integers that fit in 64 bits are UInt and negative ones that fit are Int.
    // Larger integers, "-0", fractions and exponents are Float. Underflow such as 1e-400 becomes 0
    // without error, while overflow is refused elsewhere.
    const std::vector<Num> nums = {
        {"0", T::UInt, 0},
        {"18446744073709551615", T::UInt, 18446744073709551615.0},
        {"18446744073709551616", T::Float, 18446744073709551616.0},
        {"123456789012345678901234567890", T::Float, 1.2345678901234568e29},
        {"-1", T::Int, -1},
        {"-9223372036854775808", T::Int, -9223372036854775808.0},
        {"-9223372036854775809", T::Float, -9223372036854775809.0},
        {"-0", T::Float, -0.0},
        {"1.5", T::Float, 1.5},
        {"1E+2", T::Float, 100},
        {"0.0", T::Float, 0},
        {"2.5e-3", T::Float, 0.0025},
        {"1e-400", T::Float, 0},
        {"4.9406564584124654e-324", T::Float, 4.9406564584124654e-324},
        {"0.1000000000000000055511151231257827021181583404541015625", T::Float, 0.1},
    };
    for (const auto& n : nums) {
        auto r = jsonr::parse(n.text);
        ASSERT_TRUE(r.ok()) << n.text << ": " << r.error();
        ASSERT_EQ(r->type, n.type) << n.text;
        // Reads u, i or f according to the expected type, since only that member holds the value.
        double got = n.type == T::UInt ? static_cast<double>(r->u)
                     : n.type == T::Int ? static_cast<double>(r->i)
                                        : r->f;
        EXPECT_EQ(got, n.value) << n.text;
    }
    // Checked exactly as integers, because a double cannot tell values this large apart from their
    // neighbours.
    EXPECT_EQ(jsonr::parse("18446744073709551615")->u, UINT64_MAX);
    EXPECT_EQ(jsonr::parse("-9223372036854775808")->i, INT64_MIN);
    // -0.0 compares equal to 0.0, so only signbit shows that the sign survived.
    EXPECT_TRUE(std::signbit(jsonr::parse("-0")->f));
    // The description spells the value as -0.0, not as the text -0.
    EXPECT_EQ(jsonr::unexpected(*jsonr::parse("-0")), "floating point `-0.0`");
}

TEST(JsonReader, MembersKeepOrderDuplicatesAndPositions) {
    auto r = jsonr::parse("{\"a\":1,\"b\":2,\"a\":3}");
    ASSERT_TRUE(r.ok());
    const auto& n = *r;
    // Duplicate keys are kept, in document order.
    ASSERT_EQ(n.members.size(), 3u);
    EXPECT_EQ(n.members[0].first, "a");
    EXPECT_EQ(n.members[1].first, "b");
    EXPECT_EQ(n.members[2].first, "a");
    // key_end holds one position per member, at the key's closing quote.
    ASSERT_EQ(n.key_end.size(), 3u);
    // In {"a":1,"b":2,"a":3} the first key's closing quote is byte 4 and the third's is byte 16.
    EXPECT_EQ(n.key_end[0].column, 4u);
    EXPECT_EQ(n.key_end[2].column, 16u);
    // A value's start is the bytes read before it (17) and its end the bytes read through it (18),
    // so the one-byte `3` spans 17 to 18.
    EXPECT_EQ(n.members[2].second.start.column, 17u);
    EXPECT_EQ(n.members[2].second.end.column, 18u);
    EXPECT_EQ(n.start.column, 0u);
    EXPECT_EQ(n.end.column, 19u);
    // Converting to a generic value keeps only the last duplicate, so "a" becomes 3.
    EXPECT_EQ(jsonr::to_json(n), Json::parse("{\"a\":3,\"b\":2}"));

    auto lines = jsonr::parse("[\n  \"x\",\n  {}\n]");
    ASSERT_TRUE(lines.ok());
    EXPECT_EQ(lines->items[0].start.line, 2u);
    EXPECT_EQ(lines->items[0].start.column, 2u);
    EXPECT_EQ(lines->items[0].end.column, 5u);
    EXPECT_EQ(lines->items[1].end.line, 3u);
    EXPECT_EQ(lines->items[1].end.column, 4u);
    EXPECT_EQ(lines->end.line, 4u);
    EXPECT_EQ(lines->end.column, 1u);

    auto v = jsonr::parse_value(" [null,true,-5,7,1.25,\"\\u00e9\",{\"z\":[],\"y\":{}}] ");
    ASSERT_TRUE(v.ok()) << v.error();
    // The escape comes out as UTF-8 bytes, and the dumped object lists "y" before "z", unlike the
    // input.
    EXPECT_EQ(v->dump(), "[null,true,-5,7,1.25,\"\xC3\xA9\",{\"y\":{},\"z\":[]}]");
}

TEST(JsonReader, FoundPartAgreesWithGenericValues) {
    for (const char* text : {"null", "true", "false", "5", "-5", "12.5", "1e20", "\"a\\\"b\\n\"", "[1]", "{}"}) {
        auto n = jsonr::parse(text);
        ASSERT_TRUE(n.ok()) << text;
        // The tree node's description must match the one derived from the same value after
        // conversion, for every kind of value.
        EXPECT_EQ(jsonr::unexpected(*n), jsontext::unexpected(jsonr::to_json(*n))) << text;
    }
    // A string is described quoted, with its escapes written out again.
    EXPECT_EQ(jsonr::unexpected(*jsonr::parse("\"a\\\"b\\n\"")), "string \"a\\\"b\\n\"");
    EXPECT_EQ(jsonr::unexpected(*jsonr::parse("1e20")), "floating point `1e20`");
}

// A record of three fields, read in both forms with the shared helpers.
struct Rec {
    std::string name;
    std::uint64_t size = 0;
    // Left empty when the record gives null for it.
    std::optional<std::string> note;
};

// Parses the whole text into a tree, then lets read_struct fill a Rec from the field table; either
// failure is passed on as this result's error.
Result<Rec> read_rec(std::string_view text) {
    auto n = jsonr::parse(text);
    if (!n) return std::move(n).take_error();
    Rec r;
    // The table holds references into r. Its order is also the element order of the sequence form,
    // e.g. ["a",0,"n"].
    const jsonr::Field fields[] = {
        jsonr::string_field("name", r.name),
        jsonr::u64_field("size", r.size),
        jsonr::opt_string_field("note", r.note),
    };
    // The name passed is "Rec", yet the messages say "struct Rec", so read_struct adds the word
    // itself.
    if (auto s = jsonr::read_struct(*n, fields, "Rec"); !s) return std::move(s).take_error();
    return r;
}

// The same record read straight from the text (the map form only).
Result<Rec> stream_rec(std::string_view text) {
    // Reads the record in one pass over the text, without a tree.
    jsonr::Cursor c(text);
    Rec r;
    // note accepts null or a string: peek looks at the next value without consuming it, null
    // clears the field, and anything else is handed to read_string, which reports any type error.
    auto note = [&r](jsonr::Cursor& c) -> Status {
        jsonr::Cursor::Kind k;
        if (c.peek(k) && k == jsonr::Cursor::Kind::Null) {
            r.note.reset();
            // A failed null read is turned into a Status carrying the cursor's message.
            return c.read_null() ? Status{} : err(c.error());
        }
        r.note.emplace();
        return jsonr::read_string(c, *r.note);
    };
    // Each entry holds a key, a reader for its value, and a flag set for name and size; leaving
    // out name gives "missing field", and leaving out note is accepted.
    const jsonr::StreamField fields[] = {
        {"name", [&r](jsonr::Cursor& c) { return jsonr::read_string(c, r.name); }, true},
        {"size", [&r](jsonr::Cursor& c) { return jsonr::read_u64(c, r.size); }, true},
        {"note", note, false},
    };
    // The full phrase "struct Rec" is passed so the messages match read_rec's. Keys not in the
    // table, such as "x", are skipped, even when they hold nested values.
    if (auto s = jsonr::read_object(c, fields, "struct Rec"); !s) return std::move(s).take_error();
    // Text after the closing brace is refused, just as it is by the tree parser.
    if (!c.finish()) return err(c.error());
    return r;
}

TEST(JsonRecord, FieldTableMessages) {
    // Positions follow the rule for values: a duplicate is reported at the end of its key (column
    // 27 in the first row). A scalar of the wrong type is reported at its end (null ends at 12),
    // and a sequence or map at its start ({} starts at 8).
    const std::vector<Case> cases = {
        {"{\"name\":\"a\",\"size\":1,\"name\":\"b\"}", "duplicate field `name` at line 1 column 27"},
        {"{\"note\":null,\"name\":\"a\",\"size\":1,\"note\":\"x\"}", "duplicate field `note` at line 1 column 39"},
        {"{\"size\":1}", "missing field `name` at line 1 column 10"},
        {"{\"name\":5,\"size\":1}", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {"{\"name\": [1],\"size\":1}", "invalid type: sequence, expected a string at line 1 column 9"},
        {"{\"name\":{},\"size\":1}", "invalid type: map, expected a string at line 1 column 8"},
        {"{\"name\":null,\"size\":1}", "invalid type: null, expected a string at line 1 column 12"},
        {"{\"name\":\"a\",\"size\":-1}", "invalid value: integer `-1`, expected u64 at line 1 column 21"},
        {"{\"name\":\"a\",\"size\":1.5}", "invalid type: floating point `1.5`, expected u64 at line 1 column 22"},
        {"{\"name\":\"a\",\"size\":-0}", "invalid type: floating point `-0.0`, expected u64 at line 1 column 21"},
        {"{\"name\":\"a\",\"size\":\"1\"}", "invalid type: string \"1\", expected u64 at line 1 column 22"},
        {"\"x\"", "invalid type: string \"x\", expected struct Rec at line 1 column 3"},
        {"[\"a\",1]", "invalid length 2, expected struct Rec with 3 elements at line 1 column 7"},
        {"[\"a\",1,null,2]", "trailing characters at line 1 column 13"},
        {"[\"a\",1,null,\n 2]", "trailing characters at line 2 column 2"},
        {"{\"name\":\"a\",\"size\":18446744073709551615,\"x\":{\"deep\":[1,{\"y\":null}]},\"Name\":1}", ""},
        {"[\"a\",0,\"n\"]", ""},
    };
    for (const auto& c : cases) {
        auto r = read_rec(c.input);
        if (c.message.empty()) {
            EXPECT_TRUE(r.ok()) << c.input << " -> " << (r.ok() ? "" : r.error());
        } else {
            ASSERT_FALSE(r.ok()) << c.input << " was accepted";
            EXPECT_EQ(r.error(), c.message) << c.input;
        }
        // Only read_rec reads the sequence form.
        if (c.input[0] == '[') continue;  // the sequence form has no streaming reader
        auto streamed = stream_rec(c.input);
        EXPECT_EQ(streamed.ok(), r.ok()) << c.input;
        // Both readers failed, so their messages must match.
        if (!streamed.ok() && !r.ok()) {
            EXPECT_EQ(streamed.error(), r.error()) << c.input;
        }
    }
    // Reading straight from the text meets problems in document order: a record problem before
    // a syntax error further on is the one named.
    EXPECT_EQ(stream_rec("{\"size\":\"1\",\"name\":\"a\" x").error(),
              "invalid type: string \"1\", expected u64 at line 1 column 11");
    // Here the record is complete before the stray x, so the trailing-text error is the one named.
    EXPECT_EQ(stream_rec("{\"size\":1,\"name\":\"a\"} x").error(), "trailing characters at line 1 column 23");
    // The "name":1 nested inside the skipped "x" member does not count as the record's name.
    auto streamed = stream_rec("{\"size\":7,\"x\":[{\"name\":1}],\"name\":\"n\",\"note\":null}");
    ASSERT_TRUE(streamed.ok()) << streamed.error();
    EXPECT_EQ(streamed->name, "n");
    EXPECT_EQ(streamed->size, 7u);
    EXPECT_FALSE(streamed->note);
    auto ok = read_rec("{\"size\":7,\"name\":\"n\",\"note\":\"t\"}");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->name, "n");
    EXPECT_EQ(ok->size, 7u);
    EXPECT_EQ(ok->note, "t");

    auto map = jsonr::parse("{\"k\":\"1\",\"k\":\"2\"}");
    std::map<std::string, std::string> m;
    // Duplicate keys are visited in order, so the second "k" overwrites the first and m holds "2".
    auto s = jsonr::for_each_member(*map, "a map", [&](const std::string& k, const jsonr::Node& v) {
        return jsonr::read_string(v, m[k]);
    });
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(m.at("k"), "2");
    // The wrong container type is reported at the object's start, column 0.
    EXPECT_EQ(jsonr::for_each_item(*map, "a sequence", [](const jsonr::Node&) { return Status{}; }).error(),
              "invalid type: map, expected a sequence at line 1 column 0");
}

// With values_checked_when_read, a value that is well-formed but cannot be converted parses;
// its node keeps the strict reader's message, and a record fails with it only where it reads
// that value. Malformed text still fails at once.
TEST(JsonReader, UnconvertibleValuesAreCheckedWhenRead) {
    jsonr::ParseOptions checked;
    checked.values_checked_when_read = true;
    struct Scalar {
        std::string input;
        // Strings only: lone surrogates come back as replacement bytes, while valid pairs are
        // decoded normally.
        std::string text;  // the string read meanwhile (strings only)
    };
    // Each input is refused by the strict parser only for a value it cannot convert, not for its
    // syntax.
    const std::vector<Scalar> scalars = {
        {"1e400", ""},
        {"-1e400", ""},
        {"1" + std::string(309, '0'), ""},
        {"100e777777777777777777777777777", ""},
        {"\"\\udc00\"", "\xEF\xBF\xBD"},
        {"\"a\\ud800\\u0041\"", "a\xEF\xBF\xBD" "A"},
        {"\"\\ud800x\"", "\xEF\xBF\xBDx"},
        {"\"\\ud800\\n\"", "\xEF\xBF\xBD\n"},
        {"\"\\ud800\\ud83d\\ude00\"", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"\"\\ud800\\udc00\\udfff\"", "\xF0\x90\x80\x80\xEF\xBF\xBD"},
    };
    // The lenient node stores the strict parser's exact message in unreadable, and reading the
    // value gives that message back as the error.
    for (const auto& c : scalars) {
        auto strict = jsonr::parse(c.input);
        ASSERT_FALSE(strict.ok()) << c.input;
        auto lenient = jsonr::parse(c.input, checked);
        ASSERT_TRUE(lenient.ok()) << c.input << " -> " << lenient.error();
        EXPECT_EQ(lenient->unreadable, strict.error()) << c.input;
        if (lenient->is_string()) {
            EXPECT_EQ(lenient->s, c.text) << c.input;
        }
        std::optional<std::string> out;
        EXPECT_EQ(jsonr::read_opt_string(*lenient, out).error(), strict.error()) << c.input;
    }
    // Bad hex digits, truncation, a missing comma, a control character and a leading zero are
    // syntax errors, so they fail even in lenient mode.
    for (const char* malformed : {"\"\\ud800\\u12zz\"", "\"\\ud800", "[1e400 2]", "\"\\udc00\x01\"", "01"})
        EXPECT_FALSE(jsonr::parse(malformed, checked).ok()) << malformed;
    auto fine = jsonr::parse("[1e300, \"\\ud83d\\ude00\"]", checked);
    ASSERT_TRUE(fine.ok());
    // A value that converts leaves unreadable empty.
    EXPECT_TRUE(fine->items[0].unreadable.empty());
    EXPECT_TRUE(fine->items[1].unreadable.empty());

    // Fills only name and the optional map, so the lenient parse should fail only where one of
    // these values is read.
    auto read_checked = [&](std::string_view text) -> Result<std::string> {
        auto n = jsonr::parse(text, checked);
        if (!n) return std::move(n).take_error();
        std::string name;
        std::map<std::string, std::string> map;
        const jsonr::Field fields[] = {
            jsonr::string_field("name", name),
            {"map",
             [&](const jsonr::Node& v) {
                 return jsonr::for_each_member(v, "a map", [&](const std::string& k, const jsonr::Node& x) {
                     return jsonr::read_string(x, map[k]);
                 });
             },
             false},
        };
        if (auto s = jsonr::read_struct(*n, fields, "Rec"); !s) return std::move(s).take_error();
        return name;
    };
    const std::vector<Case> records = {
        // Skipped members, at any depth and in keys.
        {R"({"x": 1e400, "name": "a", "y": "\udc00", "z": {"\ud800": [-1e999]}, "\udfff": 0})", ""},
        {R"({"name": "a", "map": {"k": "v"}, "extra": [1e400, {"deep": "\ud800"}]})", ""},
        // Read ones.
        {R"({"name": "\ud800"})", "unexpected end of hex escape at line 1 column 17"},
        {R"({"name": 1e400})", "number out of range at line 1 column 14"},
        {R"({"name": "a", "map": {"\udc00": "v"}})", "lone leading surrogate in hex escape at line 1 column 29"},
        {R"({"name": "a", "map": {"k": "\udc00"}})", "lone leading surrogate in hex escape at line 1 column 34"},
        {R"(["\udc00", null])", "lone leading surrogate in hex escape at line 1 column 8"},
    };
    for (const auto& c : records) {
        auto r = read_checked(c.input);
        if (c.message.empty()) {
            ASSERT_TRUE(r.ok()) << c.input << " -> " << r.error();
            EXPECT_EQ(*r, "a");
        } else {
            ASSERT_FALSE(r.ok()) << c.input << " was accepted";
            EXPECT_EQ(r.error(), c.message) << c.input;
        }
    }
}

TEST(TextHelpers, EscapingEncodingValidationAndFloats) {
    EXPECT_EQ(log_safe(std::string("a\r\nb\0c\x1b[31m\x7f\tz \xC3\xA9", 17)), "a\\r\\nb\\0c\\u{1b}[31m\\u{7f}\\tz \xC3\xA9");
    EXPECT_EQ(debug_quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
    // Letters, ~, -, . and _ stay as they are; space, /, ?, #, % and the bytes of multi-byte
    // characters are percent-encoded.
    EXPECT_EQ(encode_path_segment("a b/\xC3\xBC~-._?#%"), "a%20b%2F%C3%BC~-._%3F%23%25");
    // ".." stays unchanged, so the caller must deal with such segments.
    EXPECT_EQ(encode_path_segment(".."), "..");

    // Valid sequences of one to four bytes are accepted; the refused rows are cut-off sequences,
    // bytes that cannot start a character, and lead bytes the checker forbids.
    const std::vector<std::pair<std::string, bool>> utf8 = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"\xC3", false},
        {"\x80", false},
        {"\xC0\xAF", false},
        {"\xE0\x80\xAF", false},
        {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\xE2\x82", false},
    };
    for (const auto& [s, good] : utf8) EXPECT_EQ(is_valid_utf8(s), good) << debug_quote(s);

    // Whole numbers keep ".0", e.g. 12.0. Output switches to an exponent at 1e16 and at 1e-6,
    // while 1e15 and 0.00001 stay positional. Exponents have no plus sign or leading zeros.
    const std::vector<std::pair<double, std::string>> floats = {
        {12.5, "12.5"},
        {1e20, "1e20"},
        {12.0, "12.0"},
        {0.1, "0.1"},
        {1e-7, "1e-7"},
        {123456789012345680000.0, "1.2345678901234568e20"},
        {-0.5, "-0.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e300, "1.5e300"},
    };
    for (const auto& [d, text] : floats) EXPECT_EQ(jsontext::format_float(d), text) << text;
}

}  // namespace
}  // namespace pw
