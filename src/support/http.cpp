// Placeholder until the libcurl client lands: every request fails as unsendable.
#include "support/http.hpp"

namespace pw::http {

struct Client::Impl {};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

Result<std::shared_ptr<Client>> Client::create(const Options&) {
    return std::shared_ptr<Client>(new Client(std::make_unique<Impl>()));
}

Result<Response> Client::send(const Request& req) { return err("error sending request for url (" + req.url + ")"); }

Result<Response> Client::stream(const Request& req, const std::function<bool(const Response&)>&,
                                const std::function<bool(std::string_view)>&) {
    return err("error sending request for url (" + req.url + ")");
}

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return std::nullopt;
}

Result<Json> decode_json(const Response&) { return err("error decoding response body"); }
std::string decode_text(const Response& r) { return r.body; }
Result<std::string> normalize_url(std::string_view url) { return std::string(url); }

}  // namespace pw::http
