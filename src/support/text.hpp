#pragma once
// Small text helpers shared by every subsystem.

#include <string>
#include <string_view>

namespace pw {

// Escapes CR, LF, tab, NUL and every other control character (and DEL) so an outside value
// written into a log line keeps the line whole: "\r", "\n", "\t", "\0", otherwise "\u{1b}".
// Everything else, including non-ASCII UTF-8, is kept as it is.
std::string log_safe(std::string_view s);

// The debug form of a text: in double quotes, with '"' and '\\' escaped and control characters
// written as "\n", "\r", "\t", "\0" or "\u{..}".
std::string debug_quote(std::string_view s);

// Percent-encodes a text as one URL path segment: every byte outside the unreserved set
// (ALPHA / DIGIT / "-" / "." / "_" / "~") and outside `also_keep` becomes "%XX" with capital hex
// digits.
std::string encode_path_segment(std::string_view s, std::string_view also_keep = {});

// True when the text is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// The text as valid UTF-8: every maximal ill-formed subsequence becomes one U+FFFD. Valid text
// comes back unchanged.
std::string to_valid_utf8(std::string_view s);

// The same in place; no copy when the text is already valid.
void make_valid_utf8(std::string& s);

// Lower-case hexadecimal form of bytes.
std::string to_hex(const unsigned char* data, size_t n);

// Whether the text holds a control character (U+0000 to U+001F or U+007F).
bool has_control_char(std::string_view s);

}  // namespace pw
