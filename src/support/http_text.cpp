// Reading a reply body as text: its charset, a byte-order mark, malformed sequences.
#include "support/http.hpp"
#include "support/http_internal.hpp"

#include "support/text.hpp"

#include <algorithm>

namespace pw::http {

namespace {

using detail::lowered;
using detail::trimmed;

// Writes one code point as UTF-8 in one to four bytes, chosen by its size: U+00E9 is below 0x800,
// so it becomes 0xC3 0xA9. No range check is made; the callers in this file pass at most 0x10FFFF.
void put_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}
const char32_t kReplacement = 0xFFFD;

// Reads UTF-16 in two-byte units in the given byte order. A leading surrogate followed by a
// trailing one becomes one code point, e.g. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600; any other surrogate becomes U+FFFD, so the output is always UTF-8.
std::string utf16_lossy(std::string_view in, bool big_endian) {
    std::string out;
    out.reserve(in.size());
    auto unit = [&](size_t i) -> char32_t {
        auto a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    size_t i = 0;
    for (; i + 1 < in.size(); i += 2) {
        char32_t u = unit(i);
        // The bound makes sure both bytes of the next unit exist before they are read; a leading
        // surrogate in the last unit falls through to the replacement below.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < in.size()) {
            char32_t v = unit(i + 2);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                // Together with the loop's own step this passes over both units of the pair.
                i += 2;
                continue;
            }
        }
        put_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
    }
    // An odd length leaves one byte that cannot form a unit; it yields a single U+FFFD.
    if (i < in.size()) put_utf8(out, kReplacement);
    return out;
}

// Bytes 0x80 to 0x9F are looked up in `high` at b - 0x80; every other byte is taken as the code
// point of the same value, so no input fails.
std::string windows1252(std::string_view in) {
    static const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(in.size());
    for (char ch : in) {
        auto b = static_cast<unsigned char>(ch);
        put_utf8(out, (b >= 0x80 && b < 0xA0) ? char32_t(high[b - 0x80]) : char32_t(b));
    }
    return out;
}

enum class Charset { Utf8, Utf16Le, Utf16Be, Windows1252, Other };

// `label` is compared exactly with the lower-cased charset parameter; `converter_name` is set only
// for Charset::Other and is the name the caller's converter receives.
struct Label {
    const char* label;
    Charset cs;
    const char* converter_name;
};

// Labels as browsers know them (lower case); ISO-8859-1 and ASCII are read as windows-1252;
// the others go to the caller's converter under the name given here.
const Label kLabels[] = {
    {"utf-8", Charset::Utf8, nullptr}, {"utf8", Charset::Utf8, nullptr},
    {"unicode-1-1-utf-8", Charset::Utf8, nullptr},
    {"utf-16le", Charset::Utf16Le, nullptr}, {"utf-16", Charset::Utf16Le, nullptr},
    {"ucs-2", Charset::Utf16Le, nullptr}, {"unicode", Charset::Utf16Le, nullptr},
    {"utf-16be", Charset::Utf16Be, nullptr}, {"unicodefffe", Charset::Utf16Be, nullptr},
    {"windows-1252", Charset::Windows1252, nullptr}, {"cp1252", Charset::Windows1252, nullptr},
    {"x-cp1252", Charset::Windows1252, nullptr}, {"iso-8859-1", Charset::Windows1252, nullptr},
    {"iso8859-1", Charset::Windows1252, nullptr}, {"iso_8859-1", Charset::Windows1252, nullptr},
    {"latin1", Charset::Windows1252, nullptr}, {"l1", Charset::Windows1252, nullptr},
    {"us-ascii", Charset::Windows1252, nullptr}, {"ascii", Charset::Windows1252, nullptr},
    {"iso-8859-2", Charset::Other, "ISO-8859-2"}, {"latin2", Charset::Other, "ISO-8859-2"},
    {"iso-8859-5", Charset::Other, "ISO-8859-5"}, {"iso-8859-7", Charset::Other, "ISO-8859-7"},
    {"iso-8859-15", Charset::Other, "ISO-8859-15"}, {"latin9", Charset::Other, "ISO-8859-15"},
    {"windows-1250", Charset::Other, "CP1250"}, {"windows-1251", Charset::Other, "CP1251"},
    {"windows-1253", Charset::Other, "CP1253"}, {"windows-1254", Charset::Other, "CP1254"},
    {"koi8-r", Charset::Other, "KOI8-R"}, {"koi8-u", Charset::Other, "KOI8-U"},
    {"shift_jis", Charset::Other, "CP932"}, {"sjis", Charset::Other, "CP932"},
    {"euc-jp", Charset::Other, "EUC-JP"}, {"iso-2022-jp", Charset::Other, "ISO-2022-JP"},
    {"gbk", Charset::Other, "GBK"}, {"gb2312", Charset::Other, "GBK"}, {"gb18030", Charset::Other, "GB18030"},
    {"big5", Charset::Other, "BIG5-HKSCS"}, {"euc-kr", Charset::Other, "CP949"},
};

// The charset parameter of a Content-Type value, lower case, quotes removed.
std::optional<std::string> charset_param(std::string_view content_type) {
    // `pos` always holds the index of a ';' in content_type. Each parameter is the text up to the
    // next ';', trimmed, and the first one named charset in any case is returned: `text/html;
    // Charset="UTF-8"` gives utf-8.
    size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = content_type.substr(pos + 1);
        size_t end = rest.find(';');
        std::string_view param = trimmed(rest.substr(0, end), " \t");
        size_t eq = param.find('=');
        if (eq != std::string_view::npos && lowered(trimmed(param.substr(0, eq), " \t")) == "charset") {
            std::string_view v = trimmed(param.substr(eq + 1), " \t");
            // Quotes are removed only when the value both opens and closes with one; a lone quote
            // stays part of the value.
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return lowered(trimmed(v, " \t"));
        }
        // `end` is counted within `rest`, so the next ';' sits at pos + 1 + end in the whole
        // string.
        pos = end == std::string_view::npos ? end : pos + 1 + end;
    }
    return std::nullopt;
}

}  // namespace

std::string decode_text(const Response& resp, CharsetConverter other) {
    std::string_view body = resp.body;
    // A byte-order prefix decides before any header and is dropped: the three-byte one leads to
    // UTF-8, the two-byte ones to UTF-16 little- and big-endian.
    if (body.substr(0, 3) == "\xEF\xBB\xBF") return to_valid_utf8(body.substr(3));
    if (body.substr(0, 2) == "\xFF\xFE") return utf16_lossy(body.substr(2), false);
    if (body.substr(0, 2) == "\xFE\xFF") return utf16_lossy(body.substr(2), true);
    const Label* found = nullptr;
    // A missing header, a missing charset parameter or a label not in kLabels leaves `found` null,
    // and the body is then read as UTF-8.
    if (auto ct = resp.header("content-type"))
        if (auto cs = charset_param(*ct))
            for (const auto& l : kLabels)
                if (*cs == l.label) found = &l;
    switch (found ? found->cs : Charset::Utf8) {
        case Charset::Utf16Le: return utf16_lossy(body, false);
        case Charset::Utf16Be: return utf16_lossy(body, true);
        case Charset::Windows1252: return windows1252(body);
        case Charset::Other:
            // When the converter yields nothing, the case falls through and the body goes to
            // to_valid_utf8 like a UTF-8 body.
            if (auto s = other(body, found->converter_name)) return std::move(*s);
            [[fallthrough]];
        case Charset::Utf8: break;
    }
    return to_valid_utf8(body);
}

}  // namespace pw::http
