#pragma once
// Reading records from a parsed Node, the way every strict record reader does it:
//   - an object's members are taken in document order; a member whose key the table does not
//     know is skipped (it was already checked to be well-formed);
//   - a known key met a second time fails with "duplicate field `{key}`" where that key stands;
//   - a required key that never came fails with "missing field `{key}`" at the object's end;
//   - a value of the wrong kind fails with "invalid type: {found}, expected {exp}" (a sequence or
//     map is reported where it begins, any other value at its last character).
//   - a value the reader kept as unreadable (ParseOptions::values_checked_when_read) fails with
//     the reader's message when it is read, never when its member is skipped.
// Every message carries " at line L column C". The first failure ends the read.

#include "support/json_reader.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pw::jsonr {

// Where a message about this value as a whole is placed.
Pos type_error_pos(const Node& n);

// "invalid type: {found}, expected {expected} at ..."
Status type_error(const Node& n, std::string_view expected);
// "invalid value: {found}, expected {expected} at ..." (the value's last character)
Status value_error(const Node& n, std::string_view expected);

// One known member of a record. `read` stores the value somewhere of its own.
struct Field {
    std::string_view key;
    std::function<Status(const Node&)> read;
    bool required = false;
};

// The map form: `n` must be an object (else the type message naming `expected`, e.g.
// "struct VersionInfo").
Status read_object(const Node& n, std::span<const Field> fields, std::string_view expected);

// The map form or the sequence form of a struct named `name`: an array holds exactly the fields'
// values in table order; fewer fail with "invalid length {n}, expected struct {name} with {N}
// elements", more with "trailing characters" where the first extra value begins.
Status read_struct(const Node& n, std::span<const Field> fields, std::string_view name);

// Every member of an object, in document order, repeated keys included (a map built from them
// keeps the later value). Not an object: the type message naming `expected` ("a map").
Status for_each_member(const Node& n, std::string_view expected,
                       const std::function<Status(const std::string& key, const Node& value)>& each);

// Every element of an array. Not an array: the type message naming `expected` ("a sequence").
Status for_each_item(const Node& n, std::string_view expected, const std::function<Status(const Node&)>& each);

// Plain values.
Status read_string(const Node& n, std::string& out);                     // a string
Status read_opt_string(const Node& n, std::optional<std::string>& out);  // null or a string
Status read_u64(const Node& n, std::uint64_t& out);                      // a whole number, 0 to 2^64-1

// The same reading over a Cursor, for documents read straight into records without a tree (a
// manifest of many thousand entries). Same rules and messages, with one difference: the first
// problem met in document order ends the read, so a record error before a syntax error further on
// is the one reported (both refuse the document).
struct StreamField {
    std::string_view key;
    std::function<Status(Cursor&)> read;  // reads (or skips) the member's value
    bool required = false;
};
Status read_object(Cursor& c, std::span<const StreamField> fields, std::string_view expected);
Status for_each_item(Cursor& c, std::string_view expected, const std::function<Status(Cursor&)>& each);
Status for_each_member(Cursor& c, std::string_view expected,
                       const std::function<Status(std::string& key, Cursor& value)>& each);
Status read_string(Cursor& c, std::string& out);
Status read_string_view(Cursor& c, std::string_view& out, std::string& decoded);  // see Cursor
Status read_u64(Cursor& c, std::uint64_t& out);
// The type message for the value the cursor stands before (the value is read).
Status type_error(Cursor& c, std::string_view expected);

// Fields bound to a variable.
inline Field string_field(std::string_view key, std::string& out, bool required = true) {
    return {key, [&out](const Node& n) { return read_string(n, out); }, required};
}
inline Field opt_string_field(std::string_view key, std::optional<std::string>& out) {
    return {key, [&out](const Node& n) { return read_opt_string(n, out); }, false};
}
inline Field u64_field(std::string_view key, std::uint64_t& out, bool required = true) {
    return {key, [&out](const Node& n) { return read_u64(n, out); }, required};
}

}  // namespace pw::jsonr
