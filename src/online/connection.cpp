// What the interface needs to reach the backend, and the launcher's version.
#include "online/online.hpp"

namespace pw::online {

namespace {

// Copies the text between matches and writes `to` in place of each match of `from`, searching on
// from just past the match, so inserted text is never searched again.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (auto hit = text.find(from); hit != std::string::npos; hit = text.find(from, pos)) {
        out.append(text, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

}  // namespace

JsonText get_api_config(const ApiState& api) {
    OJson config = OJson::object();
    config["http_base_url"] = api.api_base_url;
    config["ws_base_url"] = replace_all(replace_all(api.api_base_url, "http://", "ws://"), "https://", "wss://");
    // With the replace handler, bytes that are not valid UTF-8 are written as U+FFFD instead of
    // making dump throw.
    return JsonText{config.dump(-1, ' ', false, OJson::error_handler_t::replace)};
}

std::string app_version(const App& app) { return app.info().version; }

JsonText get_app_version(const App& app) { return json_string(app_version(app)); }

}  // namespace pw::online
