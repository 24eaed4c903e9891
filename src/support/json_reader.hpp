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

// The generic value of a node: objects sorted by key, the last of repeated keys kept.
Json to_json(const Node& n);

// parse() then to_json().
Result<Json> parse_value(std::string_view text);

// The found part of the reader's type messages for a node (null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map).
std::string unexpected(const Node& n);

}  // namespace pw::jsonr
