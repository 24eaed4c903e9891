#pragma once
// Diagnostics for the process's console. A line is written whole under console::stream_mutex();
// a failed write is ignored.

#include <string_view>

namespace pw::platform {

// Writes the text (which carries its own line feed) to standard output.
void console_out(std::string_view text);

// Writes the text (which carries its own line feed) to standard error.
void console_err(std::string_view text);

}  // namespace pw::platform
