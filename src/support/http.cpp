// The client's URLs, its lanes (one for each room, and the game files' own) and its two ways of
// waiting for a reply (a task's co_await, a blocking call), both on the lanes of http_lane.cpp.
#include "support/http.hpp"

#include "support/http_internal.hpp"
#include "support/http_lane.hpp"
#include "support/json_reader.hpp"
#include "support/text.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace pw::http {

namespace detail {

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
    return out;
}

std::string_view trimmed(std::string_view s, std::string_view ws) {
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

namespace {

constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

std::optional<std::string> get_part(CURLU* h, CURLUPart part, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, flags) != CURLUE_OK) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

// Completes a parsed handle: scheme and host in lower case, the texts formed.
std::optional<Url> finish(UrlPtr h) {
    Url u;
    auto scheme = get_part(h.get(), CURLUPART_SCHEME);
    auto host = get_part(h.get(), CURLUPART_HOST, CURLU_PUNYCODE);
    if (!host) host = get_part(h.get(), CURLUPART_HOST);
    if (!scheme) return std::nullopt;
    u.scheme = lowered(*scheme);
    if (host) {
        if (curl_url_set(h.get(), CURLUPART_HOST, lowered(*host).c_str(), 0) != CURLUE_OK) return std::nullopt;
        auto port = get_part(h.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
        u.origin = u.scheme + "://" + lowered(*host) + ":" + port.value_or("");
    }
    auto full = get_part(h.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
    UrlPtr bare(curl_url_dup(h.get()));
    if (!full || !bare) return std::nullopt;
    curl_url_set(bare.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(bare.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(bare.get(), CURLUPART_OPTIONS, nullptr, 0);
    auto shown = get_part(bare.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
    if (!shown) return std::nullopt;
    u.full = std::move(*full);
    // Error texts and the final URL leave the process: a host name of raw bytes that are not
    // UTF-8 is shown with U+FFFD in their place.
    u.shown = to_valid_utf8(*shown);
    u.h = std::move(h);
    return u;
}

std::optional<Url> curl_parse(const std::string& text) {
    UrlPtr h(curl_url());
    if (!h || curl_url_set(h.get(), CURLUPART_URL, text.c_str(), kParseFlags) != CURLUE_OK) return std::nullopt;
    return finish(std::move(h));
}

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// The scheme of an absolute URL (a letter, then letters, digits, "+", "-" or "." up to ":").
std::optional<std::string_view> scheme_of(std::string_view text) {
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !alpha(text[0])) return std::nullopt;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == ':') return text.substr(0, i);
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return std::nullopt;
}

// A URL of a scheme that has no host part ("mailto:x/y", "foo:/api/y") as a URL parser writes
// it: the scheme in lower case, then the rest with controls, spaces and bytes past ASCII (and,
// in a path that begins with "/", the characters a path may not hold) percent-encoded.
std::string hostless_form(std::string_view scheme, std::string_view rest) {
    static const char* hex = "0123456789ABCDEF";
    const bool path = !rest.empty() && rest.front() == '/';
    std::string out = lowered(scheme) + ":";
    bool query = false, fragment = false;
    for (char ch : rest) {
        auto b = static_cast<unsigned char>(ch);
        if (ch == '#') fragment = true;
        if (ch == '?' && !fragment) query = true;
        bool encode = b < 0x21 || b >= 0x7F;
        if (path && !query && !fragment) encode = encode || ch == '"' || ch == '<' || ch == '>' || ch == '`' || ch == '{' || ch == '}';
        if (encode) {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.empty() || text.find('\0') != std::string_view::npos) return err(ErrKind::BadArgs, kBuilderError);
    auto scheme = scheme_of(text);
    if (!scheme) return err(ErrKind::BadArgs, kBuilderError);
    const std::string lower_scheme = lowered(*scheme);
    std::string_view rest = text.substr(scheme->size() + 1);
    std::optional<Url> u;
    if (rest.substr(0, 2) == "//") {
        u = curl_parse(std::string(text));
    } else if (is_special(lower_scheme)) {
        // A special scheme always has an authority: "http:host/x" is "http://host/x".
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
        u = curl_parse(lower_scheme + (lower_scheme == "file" ? ":///" : "://") + std::string(rest));
    } else {
        return err(ErrKind::BadArgs, kBuilderError + " for url (" + to_valid_utf8(hostless_form(*scheme, rest)) + ")");
    }
    if (!u) return err(ErrKind::BadArgs, kBuilderError);
    if (!u->web() || u->origin.empty()) return err(ErrKind::BadArgs, kBuilderError + " for url (" + u->shown + ")");
    return std::move(*u);
}

std::optional<Url> resolve(const Url& base, std::string_view location) {
    location = trimmed(location);
    if (location.empty() || location.find('\0') != std::string_view::npos) return std::nullopt;
    UrlPtr h(curl_url_dup(base.h.get()));
    if (!h || curl_url_set(h.get(), CURLUPART_URL, std::string(location).c_str(), kParseFlags) != CURLUE_OK)
        return std::nullopt;
    return finish(std::move(h));
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// The client

SocketCaps socket_caps(std::uint64_t budget) {
    auto share = [budget](std::uint64_t part, long floor) {
        return static_cast<long>(std::clamp<std::uint64_t>(budget / part, static_cast<std::uint64_t>(floor), 1u << 20));
    };
    return {share(4, 8), share(32, 4), share(32, 4)};
}

// Each room has a lane of its own: a backend that stalls fills the backend's lane and leaves the
// update server's requests their own sockets and their own count of waiting requests. Bulk
// bodies (game files) are spread over lanes of their own, started when the first one comes: one
// thread receiving every body of a run would set the pace of the whole run, and a slow disk
// behind a file never holds up a record or a backend reply.
struct Client::Impl {
    static constexpr std::size_t kStreamLanes = 4;
    const Options opts;
    const SocketCaps caps;
    detail::Lane lane;     // Room::Backend
    detail::Lane records;  // Room::UpdateServer
    std::mutex streams_m;
    std::vector<std::unique_ptr<detail::Lane>> streams;  // grows to kStreamLanes, never shrinks
    explicit Impl(const Options& o)
        : opts(o), caps(socket_caps(o.descriptor_budget)), lane(o, caps.backend, "the backend"),
          records(o, caps.update_server, "the update server") {}

    Status setup() {
        if (auto st = lane.setup(); !st) return st;
        return records.setup();
    }

    // Starts a request on its lane: a bulk body on the stream lane with the fewest requests,
    // one more lane being started while there are fewer than kStreamLanes; the records' lane
    // when no stream lane can run. A bulk body is parsed first, then chosen a lane and counted
    // in there under the lock, so that the next one sees it counted; it is handed to the lane's
    // thread once the lock is let go.
    std::optional<Result<Response>> start(Request req, std::shared_ptr<Stream> stream, detail::Lane::Done done) {
        if (!stream || !stream->bulk) return room_of(req).start(std::move(req), std::move(stream), std::move(done));
        auto prepared = detail::Lane::prepare(std::move(req), std::move(stream), std::move(done));
        if (auto* at_once = std::get_if<Result<Response>>(&prepared)) return std::move(*at_once);
        auto& p = std::get<detail::Lane::Prepared>(prepared);
        detail::Lane* chosen = nullptr;
        {
            std::lock_guard lk(streams_m);
            chosen = &bulk_lane();
            if (auto refused = chosen->admit(p)) return refused;
        }
        return chosen->send(std::move(p));
    }

    detail::Lane& room_of(const Request& req) { return req.room == Room::UpdateServer ? records : lane; }

    // The stream lane with the fewest requests (streams_m held).
    detail::Lane& bulk_lane() {
        detail::Lane* best = nullptr;
        for (auto& l : streams)
            if (!best || l->in_flight() < best->in_flight()) best = l.get();
        if ((!best || best->in_flight() > 0) && streams.size() < kStreamLanes) {
            auto fresh = std::make_unique<detail::Lane>(opts, caps.bulk_lane, "game files");
            if (fresh->setup() && fresh->running()) {
                streams.push_back(std::move(fresh));
                return *streams.back();
            }
        }
        return best && best->running() ? *best : records;
    }

    std::size_t in_flight() {
        std::size_t n = lane.in_flight() + records.in_flight();
        std::lock_guard lk(streams_m);
        for (auto& l : streams) n += l->in_flight();
        return n;
    }
};

Client::Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

Result<std::shared_ptr<Client>> Client::create(const Options& opts) {
    auto ready = detail::Lane::init_global();
    if (!ready) return std::move(ready).take_error();
    auto impl = std::make_shared<Impl>(opts);
    if (auto st = impl->setup(); !st) return std::move(st).take_error();
    return std::shared_ptr<Client>(new Client(std::move(impl)));
}

bool Client::Fetch::begin(std::coroutine_handle<> h, Executor* ex) {
    auto at_once = impl_->start(std::move(req_), std::move(stream_), [this, h, ex](Result<Response> r) {
        result_.emplace(std::move(r));
        resume_on(ex, h);
    });
    if (!at_once) return true;
    result_.emplace(std::move(*at_once));
    return false;
}

namespace {

// Waits on the calling thread for one request on the lane.
Result<Response> wait_for(detail::Lane& lane, Request req, std::shared_ptr<Stream> stream) {
    if (lane.on_lane_thread()) return err(ErrKind::Other, "a blocking request was made on the I/O lane's own thread");
    std::mutex m;
    std::condition_variable cv;
    std::optional<Result<Response>> out;
    auto at_once = lane.start(std::move(req), std::move(stream), [&](Result<Response> r) {
        std::lock_guard lk(m);
        out.emplace(std::move(r));
        cv.notify_all();
    });
    if (at_once) return std::move(*at_once);
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return out.has_value(); });
    return std::move(*out);
}

}  // namespace

void Client::start(Request req, std::shared_ptr<Stream> stream, std::function<void(Result<Response>)> done) {
    auto at_once = impl_->start(std::move(req), std::move(stream), done);
    if (at_once) done(std::move(*at_once));
}

Result<Response> Client::send(const Request& req) { return wait_for(impl_->room_of(req), req, nullptr); }

Result<Response> Client::stream(const Request& req, const std::function<bool(const Response&)>& on_headers,
                                const std::function<bool(std::string_view)>& on_chunk) {
    auto s = std::make_shared<Stream>();
    s->on_headers = on_headers;
    if (on_chunk) s->on_chunk = [&on_chunk](std::string_view c) { return on_chunk(c) ? Flow::Go : Flow::Stop; };
    else s->on_chunk = [](std::string_view) { return Flow::Go; };
    return wait_for(impl_->room_of(req), req, std::move(s));
}

std::size_t Client::in_flight() const { return impl_->in_flight(); }

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return std::nullopt;
}

Result<Json> decode_json(const Response& resp) {
    auto v = jsonr::parse_value(resp.body);
    if (!v) return err(ErrKind::Decode, detail::kDecodeError);
    return std::move(*v);
}

Result<std::string> normalize_url(std::string_view url) {
    auto u = detail::parse_url(url);
    if (!u) return std::move(u).take_error();
    return u->shown;
}

}  // namespace pw::http
