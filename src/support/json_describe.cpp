/*
 * Words the messages of the JSON reader: unexpected() names a found value by its type and, for
 * scalars, its value in back-quotes; format_float() prints the floats in those names; the
 * invalid_* and field helpers join a found part to an expected one in fixed sentences.
 */
#include "support/json_describe.hpp"

#include "support/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace pw::jsontext {

// Takes the shortest round-trip digits from to_chars in scientific form, drops the point and
// places it again by kk, the count of integer digits. 12.5 gives 1.25e+01, digits 125, kk 2, k -1,
// so 12.5; 12 has k 0, so 12.0; 1e20 has kk 21 and one digit, so 1e20; 0.001 has kk -2, so 0.001.
std::string format_float(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    std::string out;
    if (std::signbit(d)) {
        out += '-';
        d = -d;
    }
    // Negative zero keeps the sign written above and prints as -0.0.
    if (d == 0) return out + "0.0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    auto epos = s.find('e');
    std::string mant = s.substr(0, epos);
    int exp10 = std::atoi(s.c_str() + epos + 1);
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    const long length = static_cast<long>(digits.size());
    const long kk = exp10 + 1;       // 10^(kk-1) <= v < 10^kk
    const long k = kk - length;      // exponent of the last digit
    // Integers of up to 16 digits print in full with their zeros and .0; 1e16 (kk 17) takes the
    // exponent form below.
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-kk), '0');
        out += digits;
    } else if (length == 1) {
        out += digits;
        out += 'e';
        out += std::to_string(kk - 1);
    } else {
        out += digits[0];
        out += '.';
        out += digits.substr(1);
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

// Uses the same words as unexpected(Node) in the reader, so a message reads alike whether the
// value was a Json or a Node.
std::string unexpected(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + format_float(v.get<double>()) + "`";
        case Json::value_t::string: return "string " + debug_quote(v.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: return "null";
    }
    return "null";
}

std::string invalid_type(const std::string& found, const std::string& expected) {
    return "invalid type: " + found + ", expected " + expected;
}
std::string invalid_value(const std::string& found, const std::string& expected) {
    return "invalid value: " + found + ", expected " + expected;
}
std::string invalid_length(std::size_t n, const std::string& expected) {
    return "invalid length " + std::to_string(n) + ", expected " + expected;
}
std::string duplicate_field(const std::string& field) { return "duplicate field `" + field + "`"; }
std::string missing_field(const std::string& field) { return "missing field `" + field + "`"; }

}  // namespace pw::jsontext
