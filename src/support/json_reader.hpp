#pragma once
// The strict JSON reader every reader of outside JSON uses (settings file, caches, update-server
// records, backend replies, command arguments read from text).
//
// It refuses what a lenient reader lets through: a leading byte-order mark, invalid UTF-8,
// nesting deeper than 128 levels, anything but whitespace after the value. Messages name the
// line and column where the reader stood, e.g.
//   "expected value at line 1 column 1", "trailing characters at line 3 column 2",
//   "EOF while parsing an object at line 1 column 9", "duplicate field `a` at line 1 column 14".
//
// A Document keeps every object member in document order, repeated keys included, with the
// position of each value, so record readers can refuse repeated members and report where.

#include "support/json.hpp"
#include "support/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pw::jsonr {

struct Pos {
    std::size_t line = 1;    // 1-based
    std::size_t column = 0;  // 1-based column of the last character read (0 before any)
};

// A message of the reader at a position: "{msg} at line {line} column {column}".
std::string at(const std::string& msg, Pos p);

struct Node {
    enum class Type { Null, Bool, Int, UInt, Float, String, Array, Object };
    Type type = Type::Null;
    bool b = false;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0;
    std::string s;
    std::vector<Node> items;                            // Array
    std::vector<std::pair<std::string, Node>> members;  // Object, in document order
    std::vector<Pos> key_end;                           // Object: where each key's closing quote stood
    Pos start;                                          // the last character read before the value
    Pos end;                                            // the value's last character
    // With ParseOptions::values_checked_when_read: why this value (or its member key) cannot
    // be converted, as the reader's message; empty when it can. Record readers fail with it
    // when they read the value, and never meet it when they skip the member.
    std::string unreadable;

    // Declared here, defined below where Node is complete: a member vector of
    // pair<string, Node> needs the whole Node before its destructor can be formed (clang).
    Node();
    Node(const Node&);
    Node(Node&&) noexcept;
    Node& operator=(const Node&);
    Node& operator=(Node&&) noexcept;
    ~Node();

    bool is_null() const { return type == Type::Null; }
    bool is_string() const { return type == Type::String; }
    bool is_object() const { return type == Type::Object; }
    bool is_array() const { return type == Type::Array; }
};

inline Node::Node() = default;
inline Node::Node(const Node&) = default;
inline Node::Node(Node&&) noexcept = default;
inline Node& Node::operator=(const Node&) = default;
inline Node& Node::operator=(Node&&) noexcept = default;
inline Node::~Node() = default;

inline constexpr std::size_t kMaxDepth = 128;

struct ParseOptions {
    // A number too large for a double, or a string with a lone surrogate escape, is still
    // well-formed JSON: with this set the document parses, and the node carries the message in
    // `unreadable` (a lone surrogate reads as U+FFFD meanwhile). For records whose unknown
    // members must only be well-formed; the record readers of json_record.hpp check it.
    bool values_checked_when_read = false;
};

// Parses one JSON document (bytes, expected to be UTF-8) strictly.
Result<Node> parse(std::string_view text, const ParseOptions& options = {});

// A number as the reader classifies it: UInt for a whole number from 0 to 2^64-1 written
// without sign, fraction or exponent; Int for a negative whole number down to -2^63; Float for
// everything else (minus zero, fractions, exponents, whole numbers beyond those ranges).
struct Number {
    Node::Type type = Node::Type::UInt;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double f = 0;
};

// Walks one document value by value without building a tree, for readers that turn a large
// document straight into records of their own. It applies every rule of parse() and fails with
// the same messages. Each call returns false on an error, which error() then holds; after an
// error the cursor is not used again.
//
//   Cursor c(text);
//   if (!c.enter_object()) ...;
//   for (bool more; c.next_member(more, key) && more;) { ...read or skip the value... }
//   if (!c.ok() || !c.finish()) ...;
class Cursor {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    explicit Cursor(std::string_view text, const ParseOptions& options = {});

    // The kind of the next value, whitespace skipped; fails at the end of input or at a byte
    // that begins no value.
    bool peek(Kind& kind);

    // Each reads the next value, which must be of its kind (check with peek() first when the
    // document may hold another; a value of another kind fails with "expected value" or
    // "expected ident").
    bool read_null();
    bool read_bool(bool& out);
    bool read_number(Number& out);
    bool read_string(std::string& out);  // replaces out's content
    // The string without a copy: a view into the text when it holds no escape, else its decoded
    // form in `decoded` (whose earlier content is replaced) and a view of that.
    bool read_string_view(std::string_view& out, std::string& decoded);
    bool skip();                         // any value, read whole and dropped
    bool read_tree(Node& out);           // any value, as parse() would give it

    // Opens the next value as an object (or array); then call next_member (or next_item) until it
    // yields `more` false, which also closes it. Between two calls the member's (item's) value must
    // be read, skipped or entered.
    bool enter_object();
    bool enter_array();
    // `key_end`, when given, is where the key's closing quote stood.
    bool next_member(bool& more, std::string& key, Pos* key_end = nullptr);
    bool next_item(bool& more);

    // After the document's value: nothing but whitespace may follow.
    bool finish();

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // With ParseOptions::values_checked_when_read: why the string or number just read (or the key
    // just read) cannot be converted, once; empty when it can.
    std::string take_unreadable();
    // Where the cursor stands: the last character consumed.
    Pos here() const;

private:
    bool fail_at(const char* msg, std::size_t idx);
    bool error_here(const char* msg);
    bool peek_error(const char* msg);
    void skip_ws();
    bool ident(const char* rest);
    bool enter(unsigned char open);
    bool next_entry(unsigned char close, const char* eof_msg, const char* expected_end, bool& more);
    bool string_body(std::string& out);
    bool hex4(std::uint32_t& v);
    bool escape(std::string& out);
    bool number_body(bool positive, Number& out);
    bool unconvertible(const char* msg);
    bool lone_surrogate(std::string& out, const char* msg, std::size_t report_at, std::size_t resume);

    const unsigned char* p_;
    std::size_t n_;
    std::size_t i_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    std::vector<bool> first_;  // one per open array or object: no entry read yet
    std::string scratch_;      // strings that skip() drops
    std::string error_;
    ParseOptions options_;
    std::string pending_;  // the unreadable message of the value being read
};

// The generic value of a node: objects sorted by key, the last of repeated keys kept.
Json to_json(const Node& n);

// parse() then to_json().
Result<Json> parse_value(std::string_view text);

// The found part of the reader's type messages for a node (null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map).
std::string unexpected(const Node& n);

}  // namespace pw::jsonr
