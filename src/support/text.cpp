/*
 * Escapes, percent-encodes, checks and repairs byte strings for log lines, debug output, URL path
 * segments and UTF-8 text. log_safe and debug_quote share escape_control, which writes an escape
 * for a control byte and returns whether it wrote one, so the caller appends the raw byte only on
 * false. is_valid_utf8 and to_valid_utf8 accept the same lead-byte ranges. make_valid_utf8 runs
 * the cheap check first, so valid text is never rebuilt.
 */
#include "support/text.hpp"

#include <cstdio>

namespace pw {

namespace {

void append_unicode_escape(std::string& out, unsigned char c) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
    out += buf;
}

// Bytes 0x80 and above return false and pass through unchanged, which keeps multi-byte UTF-8
// intact in both callers.
bool escape_control(std::string& out, unsigned char c) {
    switch (c) {
        case '\n': out += "\\n"; return true;
        case '\r': out += "\\r"; return true;
        case '\t': out += "\\t"; return true;
        case '\0': out += "\\0"; return true;
        default: break;
    }
    if (c < 0x20 || c == 0x7f) {
        append_unicode_escape(out, c);
        return true;
    }
    return false;
}

}  // namespace

std::string log_safe(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Iterating as unsigned char matters. With a signed char, bytes 0x80 to 0xFF would be
    // negative, and the "< 0x20" test in escape_control would escape them.
    for (unsigned char c : s) {
        if (!escape_control(out, c)) out += static_cast<char>(c);
    }
    return out;
}

std::string debug_quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (unsigned char c : s) {
        // Quote and backslash are handled before the control check, so debug_quote of a"b gives
        // "a\"b" with the outer quotes added.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (!escape_control(out, c)) {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string encode_path_segment(std::string_view s, std::string_view also_keep) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        // Bytes listed in also_keep are copied as they are. For example, also_keep "/" keeps
        // slashes, while a space still becomes "%20".
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~' ||
                          also_keep.find(static_cast<char>(c)) != std::string_view::npos;
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            // Each byte is split into nibbles: 0xE9 gives hex[14] and hex[9], written as "%E9".
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view s) {
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        unsigned cp;
        // C0 and C1 are refused as leads because they could only start overlong two-byte forms. F5
        // and above could only start values beyond U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A multi-byte lead too close to the end means a truncated sequence, so the text is
        // rejected before any out-of-range read.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Worked cases: E0 80 80 decodes to 0, an overlong form. ED A0 80 decodes to 0xD800, a
        // surrogate. F4 90 80 80 decodes to 0x110000, which is too large.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string to_valid_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        auto b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            out += char(b);
            ++i;
            continue;
        }
        int need = 0;
        // The same rules are applied without decoding, by narrowing the first continuation byte's
        // range. E0 needs A0 or above, ED allows at most 9F, F0 needs 90 or above, and F4 allows
        // at most 8F. Later bytes are reset to 80..BF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        size_t j = i + 1;
        int got = 0;
        while (got < need && j < in.size()) {
            auto c = static_cast<unsigned char>(in[j]);
            if (c < lo || c > hi) break;
            lo = 0x80, hi = 0xBF;
            ++j, ++got;
        }
        // Example: E2 82 41. E2 needs two continuation bytes, 82 is accepted and 41 breaks the
        // run. One U+FFFD replaces E2 82, and i moves to 41, which the next pass copies.
        if (need > 0 && got == need) out.append(in.substr(i, j - i));
        else out += "\xEF\xBF\xBD";  // U+FFFD
        // With need 0 (a stray continuation byte or a C0, C1 or F5+ lead), exactly one byte is
        // consumed per U+FFFD.
        i = need > 0 ? j : i + 1;
    }
    return out;
}

void make_valid_utf8(std::string& s) {
    if (!is_valid_utf8(s)) s = to_valid_utf8(s);
}

std::string to_hex(const unsigned char* data, size_t n) {
    static const char* hex = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = hex[data[i] >> 4];
        out[2 * i + 1] = hex[data[i] & 15];
    }
    return out;
}

// True exactly for the texts that log_safe would change, since log_safe escapes precisely these
// bytes.
bool has_control_char(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

}  // namespace pw
