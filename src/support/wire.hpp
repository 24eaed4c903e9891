#pragma once
// The lines that carry answers and events out of the process (pellwick-host's output, the
// window's page). Whatever a text holds, what is written is valid UTF-8 (bytes that are not are
// replaced by U+FFFD) and valid JSON: an answer whose value still cannot be written becomes an
// error answer, an event whose payload cannot be written carries an error text instead.

#include "support/json.hpp"
#include "support/result.hpp"

#include <string>
#include <string_view>

namespace pw::wire {

// Appends `"ok":VALUE` or `"err":"TEXT"`, the members of an answer object.
void append_answer(std::string& out, const Result<JsonText>& answer);

// Appends `"event":"NAME","payload":VALUE`, the members of an event object.
void append_event(std::string& out, std::string_view name, const JsonText& payload);

// Appends the value, or when it cannot be written a JSON string that says so.
void append_value(std::string& out, const JsonText& value);

// A text as a JSON string, valid UTF-8 whatever its bytes.
std::string json_quoted(std::string_view text);

}  // namespace pw::wire
