#include "core/states.hpp"

#include "support/text.hpp"

#include <algorithm>
#include <stop_token>
#include <string>

namespace pw {

void LogFile::write_line(std::string_view message) {
    if (!file_.is_open()) return;
    // One message is one line of UTF-8: control characters from outside values are escaped and
    // bytes that are not UTF-8 (a file name, a server's text) replaced here, once for every writer.
    std::string buf = has_control_char(message) ? log_safe(message) : std::string(message);
    make_valid_utf8(buf);
    buf.push_back('\n');
    (void)file_.append(buf);  // a failed write loses the line, nothing more
}

void LogState::line(std::string_view message) {
    auto lk = file.lock();
    if (lk.poisoned()) return;
    lk->write_line(message);
}

}  // namespace pw
