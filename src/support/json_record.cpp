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

Pos type_error_pos(const Node& n) { return n.is_array() || n.is_object() ? n.start : n.end; }

Status type_error(const Node& n, std::string_view expected) {
    return err(at(jsontext::invalid_type(unexpected(n), std::string(expected)), type_error_pos(n)));
}

Status value_error(const Node& n, std::string_view expected) {
    return err(at(jsontext::invalid_value(unexpected(n), std::string(expected)), n.end));
}

Status read_object(const Node& n, std::span<const Field> fields, std::string_view expected) {
    if (!n.is_object()) return type_error(n, expected);
    std::vector<bool> seen(fields.size(), false);
    for (std::size_t m = 0; m < n.members.size(); ++m) {
        const auto& [key, value] = n.members[m];
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (fields[f].key != key) continue;
            if (seen[f]) return err(at(jsontext::duplicate_field(key), n.key_end[m]));
            seen[f] = true;
            if (auto s = readable(value); !s) return s;
            if (auto s = fields[f].read(value); !s) return s;
            break;
        }
    }
    for (std::size_t f = 0; f < fields.size(); ++f)
        if (fields[f].required && !seen[f]) return err(at(jsontext::missing_field(std::string(fields[f].key)), n.end));
    return {};
}

Status read_struct(const Node& n, std::span<const Field> fields, std::string_view name) {
    const std::string expected = "struct " + std::string(name);
    if (!n.is_array()) return read_object(n, fields, expected);
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (f >= n.items.size()) {
            return err(at(jsontext::invalid_length(n.items.size(),
                                                   expected + " with " + std::to_string(fields.size()) + " elements"),
                          n.end));
        }
        if (auto s = readable(n.items[f]); !s) return s;
        if (auto s = fields[f].read(n.items[f]); !s) return s;
    }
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
    if (n.type == Node::Type::Int) return value_error(n, "u64");
    return type_error(n, "u64");
}

}  // namespace pw::jsonr
