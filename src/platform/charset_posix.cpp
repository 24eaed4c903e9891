#include "platform/charset.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>

namespace pw::platform {

std::optional<std::string> charset_to_utf8(std::string_view bytes, const char* charset) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
    iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == iconv_t(-1)) return std::nullopt;
    std::string out;
    std::array<char, 4096> buf;
    char* src = const_cast<char*>(bytes.data());
    size_t left = bytes.size();
    while (left > 0) {
        char* dst = buf.data();
        size_t room = buf.size();
        size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buf.data(), dst - buf.data());
        if (r != size_t(-1) || errno == E2BIG) continue;
        out += kReplacement;
        if (errno == EINVAL) break;  // cut short at the end
        ++src, --left;               // EILSEQ: skip the byte that does not convert
    }
    char* dst = buf.data();
    size_t room = buf.size();
    iconv(cd, nullptr, nullptr, &dst, &room);  // the end of a shifting charset
    out.append(buf.data(), dst - buf.data());
    iconv_close(cd);
    return out;
}

}  // namespace pw::platform
