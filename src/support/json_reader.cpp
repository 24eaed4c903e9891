// Placeholder until the strict reader lands: nlohmann's parser, positions unknown.
#include "support/json_reader.hpp"

#include "support/json_describe.hpp"

namespace pw::jsonr {

std::string at(const std::string& msg, Pos p) {
    return msg + " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

namespace {
Node from_json(const Json& j) {
    Node n;
    switch (j.type()) {
        case Json::value_t::null: n.type = Node::Type::Null; break;
        case Json::value_t::boolean: n.type = Node::Type::Bool; n.b = j.get<bool>(); break;
        case Json::value_t::number_integer: n.type = Node::Type::Int; n.i = j.get<std::int64_t>(); break;
        case Json::value_t::number_unsigned: n.type = Node::Type::UInt; n.u = j.get<std::uint64_t>(); break;
        case Json::value_t::number_float: n.type = Node::Type::Float; n.f = j.get<double>(); break;
        case Json::value_t::string: n.type = Node::Type::String; n.s = j.get<std::string>(); break;
        case Json::value_t::array:
            n.type = Node::Type::Array;
            for (const auto& e : j) n.items.push_back(from_json(e));
            break;
        case Json::value_t::object:
            n.type = Node::Type::Object;
            for (auto it = j.begin(); it != j.end(); ++it) {
                n.members.emplace_back(it.key(), from_json(*it));
                n.key_end.push_back({});
            }
            break;
        default: break;
    }
    return n;
}
}  // namespace

Result<Node> parse(std::string_view text) {
    auto j = Json::parse(text, nullptr, false);
    if (j.is_discarded()) return err("expected value at line 1 column 1");
    return from_json(j);
}

Json to_json(const Node& n) {
    switch (n.type) {
        case Node::Type::Null: return nullptr;
        case Node::Type::Bool: return n.b;
        case Node::Type::Int: return n.i;
        case Node::Type::UInt: return n.u;
        case Node::Type::Float: return n.f;
        case Node::Type::String: return n.s;
        case Node::Type::Array: {
            Json a = Json::array();
            for (const auto& e : n.items) a.push_back(to_json(e));
            return a;
        }
        case Node::Type::Object: {
            Json o = Json::object();
            for (const auto& [k, v] : n.members) o[k] = to_json(v);
            return o;
        }
    }
    return nullptr;
}

Result<Json> parse_value(std::string_view text) {
    auto n = parse(text);
    if (!n) return std::move(n).take_error();
    return to_json(*n);
}

std::string unexpected(const Node& n) { return jsontext::unexpected(to_json(n)); }

}  // namespace pw::jsonr
