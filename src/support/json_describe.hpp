#pragma once
// How the JSON reader names values and expectations in its messages, e.g.
//   invalid type: string "5", expected i32
//   invalid value: integer `70000`, expected u16

#include "support/json.hpp"

#include <string>

namespace pw::jsontext {

// The found part: null, boolean `true`, integer `5`, floating point `12.5`, string "x",
// sequence, map.
std::string unexpected(const Json& v);

// The shortest decimal form of a double as the reader prints it ("12.5", "1e20", "12.0").
std::string format_float(double d);

std::string invalid_type(const std::string& found, const std::string& expected);
std::string invalid_value(const std::string& found, const std::string& expected);
std::string invalid_length(std::size_t n, const std::string& expected);
std::string duplicate_field(const std::string& field);
std::string missing_field(const std::string& field);

}  // namespace pw::jsontext
