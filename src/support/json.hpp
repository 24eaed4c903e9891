#pragma once
// JSON value types used across the launcher.
//   Json      generic values: object members sorted by key (backend replies, request bodies).
//   OJson     records: members kept in the order the record defines.
//   JsonText  an already serialised JSON value, as it crosses the bridge.

#include <nlohmann/json.hpp>

#include <string>

namespace pw {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

struct JsonText {
    std::string text = "null";
    bool operator==(const JsonText&) const = default;
};

// Serialised compactly; bytes in a text that are not UTF-8 are written as U+FFFD (a text taken
// from a file name or a server may hold any bytes, and JSON is UTF-8).
inline JsonText to_text(const Json& j) { return JsonText{j.dump(-1, ' ', false, Json::error_handler_t::replace)}; }
inline JsonText to_text(const OJson& j) { return JsonText{j.dump(-1, ' ', false, OJson::error_handler_t::replace)}; }
inline JsonText json_null() { return JsonText{"null"}; }
inline JsonText json_string(const std::string& s) { return to_text(Json(s)); }
inline JsonText json_bool(bool b) { return JsonText{b ? "true" : "false"}; }

}  // namespace pw
