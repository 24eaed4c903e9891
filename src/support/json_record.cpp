/*
 * Reads records out of parsed JSON, either from a Node tree or straight from a Cursor, by matching
 * object members against a caller's table of fields. For trees, read_object walks members in
 * document order, refuses a field named twice, fails on an unreadable value only when a field
 * takes it, and reports missing required fields at the object's end. read_struct also accepts an
 * array that holds the fields by position. The cursor versions peek at the kind first, so a value
 * of the wrong kind is read whole as a tree only to build the type message. Members that match no
 * field are skipped unchecked, and the cursor version tracks seen fields in a 64-bit mask.
 */
#include "support/json_record.hpp"

#include "support/json_describe.hpp"

#include <vector>

namespace pw::jsonr {

namespace {

// A value the reader could not convert (see ParseOptions) fails where a record uses it.
Status readable(const Node& n) {
    if (!n.unreadable.empty()) return err(n.unreadable);
    return {};
}

}  // namespace

// Containers report where the reader stood just before their opening bracket, scalars at their
// last character, so `{"a": [1]}` read as a string points before `[`, while `5` points at the 5.
Pos type_error_pos(const Node& n) { return n.is_array() || n.is_object() ? n.start : n.end; }

Status type_error(const Node& n, std::string_view expected) {
    return err(at(jsontext::invalid_type(unexpected(n), std::string(expected)), type_error_pos(n)));
}

Status value_error(const Node& n, std::string_view expected) {
    return err(at(jsontext::invalid_value(unexpected(n), std::string(expected)), n.end));
}

Status read_object(const Node& n, std::span<const Field> fields, std::string_view expected) {
    if (!n.is_object()) return type_error(n, expected);
    // seen[f] marks a field already matched, so in `{"a":1,"a":2}` the second `a` fails at its own
    // closing quote. A member that matches no field never reaches readable(), so an unreadable
    // unknown member does not fail the record.
    std::vector<bool> seen(fields.size(), false);
    for (std::size_t m = 0; m < n.members.size(); ++m) {
        const auto& [key, value] = n.members[m];
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (fields[f].key != key) continue;
            if (seen[f]) return err(at(jsontext::duplicate_field(key), n.key_end[m]));
            seen[f] = true;
            if (auto s = readable(value); !s) return s;
            if (auto s = fields[f].read(value); !s) return s;
            // Only the first field with this key takes the value.
            break;
        }
    }
    // Missing fields are checked only after every present member was read, so a bad present value
    // is reported before a missing field, at the object's closing brace.
    for (std::size_t f = 0; f < fields.size(); ++f)
        if (fields[f].required && !seen[f]) return err(at(jsontext::missing_field(std::string(fields[f].key)), n.end));
    return {};
}

Status read_struct(const Node& n, std::span<const Field> fields, std::string_view name) {
    const std::string expected = "struct " + std::string(name);
    // An object is read by name, with "struct {name}" in its type messages.
    if (!n.is_array()) return read_object(n, fields, expected);
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (f >= n.items.size()) {
            // Too few items: fails with the item count and the expected count, at the array's
            // closing bracket.
            return err(at(jsontext::invalid_length(n.items.size(),
                                                   expected + " with " + std::to_string(fields.size()) + " elements"),
                          n.end));
        }
        if (auto s = readable(n.items[f]); !s) return s;
        if (auto s = fields[f].read(n.items[f]); !s) return s;
    }
    // Extra items are checked only after the first fields.size() items were read, so a bad leading
    // item fails before the surplus does.
    if (n.items.size() > fields.size()) {
        Pos extra = n.items[fields.size()].start;
        ++extra.column;  // the extra value's first character
        return err(at("trailing characters", extra));
    }
    return {};
}

Status for_each_member(const Node& n, std::string_view expected,
                       const std::function<Status(const std::string& key, const Node& value)>& each) {
    if (!n.is_object()) return type_error(n, expected);
    for (const auto& [key, value] : n.members) {
        // Unlike read_object, every member passes readable() before the callback sees it.
        if (auto s = readable(value); !s) return s;
        if (auto s = each(key, value); !s) return s;
    }
    return {};
}

Status for_each_item(const Node& n, std::string_view expected, const std::function<Status(const Node&)>& each) {
    if (!n.is_array()) return type_error(n, expected);
    for (const auto& item : n.items) {
        if (auto s = readable(item); !s) return s;
        if (auto s = each(item); !s) return s;
    }
    return {};
}

Status read_string(const Node& n, std::string& out) {
    if (auto s = readable(n); !s) return s;
    if (!n.is_string()) return type_error(n, "a string");
    out = n.s;
    return {};
}

Status read_opt_string(const Node& n, std::optional<std::string>& out) {
    if (auto s = readable(n); !s) return s;
    if (n.is_null()) {
        out.reset();
        return {};
    }
    if (!n.is_string()) return type_error(n, "a string");
    out = n.s;
    return {};
}

Status read_u64(const Node& n, std::uint64_t& out) {
    if (auto s = readable(n); !s) return s;
    if (n.type == Node::Type::UInt) {
        out = n.u;
        return {};
    }
    // A negative whole number has the right type but the wrong value: -5 gives an invalid-value
    // message, while 1.5, 1e3 or a number beyond 2^64-1 (Float) gives a type message.
    if (n.type == Node::Type::Int) return value_error(n, "u64");
    return type_error(n, "u64");
}

// --- over a cursor ---

namespace {
// The cursor's message already names the line and column.
Status cursor_error(const Cursor& c) { return err(c.error()); }
}  // namespace

Status type_error(Cursor& c, std::string_view expected) {
    Node n;
    // The offending value is consumed whole, so the message names it and its position exactly as
    // the tree version would.
    if (!c.read_tree(n)) return cursor_error(c);
    return type_error(n, expected);
}

Status read_object(Cursor& c, std::span<const StreamField> fields, std::string_view expected) {
    Cursor::Kind kind;
    if (!c.peek(kind)) return cursor_error(c);
    if (kind != Cursor::Kind::Object) return type_error(c, expected);
    if (!c.enter_object()) return cursor_error(c);
    // Fields at index 64 or beyond count as unknown: skipped when present, never checked as
    // required.
    std::uint64_t seen = 0;  // a bit per field; records have far fewer than 64
    std::string key;
    Pos key_end;
    for (;;) {
        bool more;
        if (!c.next_member(more, key, &key_end)) return cursor_error(c);
        if (!more) break;
        std::size_t f = 0;
        while (f < fields.size() && fields[f].key != key) ++f;
        if (f == fields.size() || f >= 64) {
            if (!c.skip()) return cursor_error(c);
            continue;
        }
        if (seen & (std::uint64_t{1} << f)) return err(at(jsontext::duplicate_field(key), key_end));
        seen |= std::uint64_t{1} << f;
        // The field's reader must consume the value, since next_member expects it read, skipped or
        // entered.
        if (auto s = fields[f].read(c); !s) return s;
    }
    for (std::size_t f = 0; f < fields.size() && f < 64; ++f)
        if (fields[f].required && !(seen & (std::uint64_t{1} << f)))
            return err(at(jsontext::missing_field(std::string(fields[f].key)), c.here()));
    return {};
}

Status for_each_item(Cursor& c, std::string_view expected, const std::function<Status(Cursor&)>& each) {
    Cursor::Kind kind;
    if (!c.peek(kind)) return cursor_error(c);
    if (kind != Cursor::Kind::Array) return type_error(c, expected);
    if (!c.enter_array()) return cursor_error(c);
    for (;;) {
        bool more;
        if (!c.next_item(more)) return cursor_error(c);
        // next_item yielding more false has already closed the array.
        if (!more) return {};
        if (auto s = each(c); !s) return s;
    }
}

Status for_each_member(Cursor& c, std::string_view expected,
                       const std::function<Status(std::string& key, Cursor& value)>& each) {
    Cursor::Kind kind;
    if (!c.peek(kind)) return cursor_error(c);
    if (kind != Cursor::Kind::Object) return type_error(c, expected);
    if (!c.enter_object()) return cursor_error(c);
    std::string key;
    for (;;) {
        bool more;
        if (!c.next_member(more, key)) return cursor_error(c);
        if (!more) return {};
        // The key buffer is reused for each member; the callback must consume the value before the
        // next call.
        if (auto s = each(key, c); !s) return s;
    }
}

Status read_string(Cursor& c, std::string& out) {
    Cursor::Kind kind;
    if (!c.peek(kind)) return cursor_error(c);
    if (kind != Cursor::Kind::String) return type_error(c, "a string");
    if (!c.read_string(out)) return cursor_error(c);
    return {};
}

Status read_string_view(Cursor& c, std::string_view& out, std::string& decoded) {
    Cursor::Kind kind;
    if (!c.peek(kind)) return cursor_error(c);
    if (kind != Cursor::Kind::String) return type_error(c, "a string");
    if (!c.read_string_view(out, decoded)) return cursor_error(c);
    return {};
}

Status read_u64(Cursor& c, std::uint64_t& out) {
    Cursor::Kind kind;
    if (!c.peek(kind)) return cursor_error(c);
    if (kind != Cursor::Kind::Number) return type_error(c, "u64");
    Number num;
    if (!c.read_number(num)) return cursor_error(c);
    if (num.type == Node::Type::UInt) {
        out = num.u;
        return {};
    }
    Node n;  // for the message: the number as the tree would hold it, ending where it ended
    n.type = num.type;
    n.i = num.i;
    n.f = num.f;
    n.end = c.here();
    // Same split as the tree version: a negative whole number gives an invalid-value message, any
    // Float a type message.
    if (num.type == Node::Type::Int) return value_error(n, "u64");
    return type_error(n, "u64");
}

}  // namespace pw::jsonr
