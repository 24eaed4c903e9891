#include "support/wire.hpp"

#include "support/text.hpp"

namespace pw::wire {

namespace {

// Appends the value when it can be written: valid UTF-8 and one JSON value. Bytes that are not
// UTF-8 are replaced (inside a JSON string that keeps the value whole; outside strings they were
// never JSON, and the check refuses them). A valid value is copied once, straight into `out`.
bool append_if_writable(std::string& out, const std::string& text) {
    if (is_valid_utf8(text)) {
        if (!Json::accept(text)) return false;
        out += text;
        return true;
    }
    std::string repaired = to_valid_utf8(text);
    if (!Json::accept(repaired)) return false;
    out += repaired;
    return true;
}

}  // namespace

std::string json_quoted(std::string_view text) {
    return Json(to_valid_utf8(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_answer(std::string& out, const Result<JsonText>& answer) {
    if (answer.ok()) {
        const std::size_t mark = out.size();
        out += "\"ok\":";
        if (append_if_writable(out, answer->text)) return;
        out.resize(mark);
        out += "\"err\":" + json_quoted("the command's value could not be written as JSON");
        return;
    }
    out += "\"err\":" + json_quoted(answer.error());
}

void append_value(std::string& out, const JsonText& value) {
    if (!append_if_writable(out, value.text)) out += json_quoted("the value could not be written as JSON");
}

void append_event(std::string& out, std::string_view name, const JsonText& payload) {
    out += "\"event\":" + json_quoted(name) + ",\"payload\":";
    append_value(out, payload);
}

}  // namespace pw::wire
