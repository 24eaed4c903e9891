#pragma once
// Text in a charset the launcher does not decode itself, turned into UTF-8 by the system's
// converters.

#include <optional>
#include <string>
#include <string_view>

namespace pw::platform {

// `bytes` in the charset the system knows as `charset` ("ISO-8859-2", "CP932") as UTF-8: a byte
// that does not convert, or a sequence cut short at the end, becomes U+FFFD. nullopt when the
// system has no converter for the charset.
std::optional<std::string> charset_to_utf8(std::string_view bytes, const char* charset);

}  // namespace pw::platform
