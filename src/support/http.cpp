// The process's HTTP client on libcurl.
//
// Connections: every exchange runs on a "line", an easy handle with a private multi handle whose
// connection cache keeps the line's last connection open. Idle lines wait in a pool keyed by
// origin (scheme, host, port) and are handed to the next exchange with that origin, from any
// thread; a line never serves two exchanges at once, so no connection is shared between threads
// while in use. DNS answers and TLS sessions are shared by all lines through one CURLSH.
// The pool lock is held only to take or return a line, never across a transfer.
//
// Redirects are followed here rather than by libcurl, so the policy (http and https only, never
// from https to http, method and body rules, the limit) and the error texts stay ours.
#include "support/http.hpp"

#include "support/json_reader.hpp"
#include "support/text.hpp"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace pw::http {
namespace {

using Clock = std::chrono::steady_clock;

template <auto F>
struct Deleter {
    template <class T>
    void operator()(T* p) const { F(p); }
};
using EasyPtr = std::unique_ptr<CURL, Deleter<curl_easy_cleanup>>;
using MultiPtr = std::unique_ptr<CURLM, Deleter<curl_multi_cleanup>>;
using SharePtr = std::unique_ptr<CURLSH, Deleter<curl_share_cleanup>>;
using UrlPtr = std::unique_ptr<CURLU, Deleter<curl_url_cleanup>>;
using SlistPtr = std::unique_ptr<curl_slist, Deleter<curl_slist_free_all>>;
using CurlStr = std::unique_ptr<char, Deleter<curl_free>>;

const std::string kSendError = "error sending request for url (";
const std::string kRedirectError = "error following redirect for url (";
const std::string kDecodeError = "error decoding response body";
const std::string kBuilderError = "builder error";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}
std::string_view trimmed(std::string_view s, std::string_view ws = " \t\r\n") {
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// ---------------------------------------------------------------------------------------------
// URLs

constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

std::optional<std::string> get_part(CURLU* h, CURLUPart part, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, flags) != CURLUE_OK) return std::nullopt;
    CurlStr owned(out);
    return std::string(out);
}

struct Url {
    UrlPtr h;
    std::string full;    // handed to libcurl (a user name or password kept)
    std::string shown;   // error texts and Response::url (without user name and password)
    std::string scheme;  // lower case
    std::string origin;  // scheme://host:port, the pool key
    bool web() const { return scheme == "http" || scheme == "https"; }
};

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

// A URL given as text: surrounding spaces and control characters are ignored; anything that
// cannot be parsed as an absolute URL is "builder error", a scheme other than http and https
// "builder error for url (...)".
Result<Url> parse_url(std::string_view text) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    UrlPtr h(curl_url());
    if (!h || text.empty() || text.find('\0') != std::string_view::npos) return err(kBuilderError);
    if (curl_url_set(h.get(), CURLUPART_URL, std::string(text).c_str(), kParseFlags) != CURLUE_OK)
        return err(kBuilderError);
    auto u = finish(std::move(h));
    if (!u) return err(kBuilderError);
    if (!u->web() || u->origin.empty()) return err(kBuilderError + " for url (" + u->shown + ")");
    return std::move(*u);
}

// The target of a Location header, resolved against the URL that answered; nullopt when it
// cannot be parsed (the reply is then handed over as it is).
std::optional<Url> resolve(const Url& base, std::string_view location) {
    location = trimmed(location);
    if (location.empty() || location.find('\0') != std::string_view::npos) return std::nullopt;
    UrlPtr h(curl_url_dup(base.h.get()));
    if (!h || curl_url_set(h.get(), CURLUPART_URL, std::string(location).c_str(), kParseFlags) != CURLUE_OK)
        return std::nullopt;
    return finish(std::move(h));
}

bool is_redirect_status(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// ---------------------------------------------------------------------------------------------
// One exchange: a request and its reply, without following redirects.

struct Exchange {
    Response resp;
    bool headers_done = false;
    std::optional<Url> next;              // where a redirect points, when it parses
    bool stopped = false;                 // a caller's callback ended the transfer
    bool cancelled = false;
    std::uint64_t limit = UINT64_MAX;  // body bytes accepted
    std::uint64_t received = 0;
    bool too_large = false;
    std::exception_ptr thrown;            // from a caller's callback
    const Url* url = nullptr;
    const std::function<bool(const Response&)>* on_headers = nullptr;
    const std::function<bool(std::string_view)>* on_chunk = nullptr;

    bool redirect() const { return next.has_value(); }

    // Returns false to end the transfer (a callback said stop or threw).
    template <class F>
    bool call(F&& f) {
        try {
            if (f()) return true;
            stopped = true;
        } catch (...) {
            thrown = std::current_exception();
        }
        return false;
    }

    static size_t header_cb(char* data, size_t size, size_t n, void* self) {
        auto& x = *static_cast<Exchange*>(self);
        size_t len = size * n;
        std::string_view line(data, len);
        if (x.headers_done) return len;  // trailing header fields: skipped
        if (line.substr(0, 5) == "HTTP/") {
            // A status line: a new reply begins (after an interim 1xx one, headers start afresh).
            x.resp.headers.clear();
            auto sp = line.find(' ');
            x.resp.status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
            return len;
        }
        line = trimmed(line, "\r\n");
        if (!line.empty()) {
            auto colon = line.find(':');
            if (colon != std::string_view::npos && colon > 0)
                x.resp.headers.emplace_back(lowered(trimmed(line.substr(0, colon))),
                                            std::string(trimmed(line.substr(colon + 1), " \t")));
            return len;
        }
        if (x.resp.status >= 100 && x.resp.status < 200) return len;  // interim reply ended
        x.headers_done = true;
        if (is_redirect_status(x.resp.status)) {
            if (auto location = x.resp.header("location")) x.next = resolve(*x.url, *location);
        }
        if (!x.redirect() && x.on_headers && *x.on_headers && !x.call([&] { return (*x.on_headers)(x.resp); }))
            return 0;
        // The headers were answered: a declared length past the limit fails like a long body.
        if (!x.redirect() && !x.sized_by_header()) return 0;
        return len;
    }

    // Checks a declared length against the limit and, when the whole body is kept, sizes the
    // buffer once so that it does not grow past the body. False: too large.
    bool sized_by_header() {
        auto declared = resp.header("content-length");
        if (!declared) return true;
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(declared->data(), declared->data() + declared->size(), n);
        if (ec != std::errc() || end != declared->data() + declared->size()) return true;
        if (n > limit) {
            too_large = true;
            return false;
        }
        if (!on_chunk || !*on_chunk) resp.body.reserve(static_cast<size_t>(n));
        return true;
    }

    static size_t write_cb(char* data, size_t size, size_t n, void* self) {
        auto& x = *static_cast<Exchange*>(self);
        size_t len = size * n;
        if (x.redirect() || len == 0) return len;  // a redirect's body is read and dropped
        x.received += len;
        if (x.received > x.limit) {
            x.too_large = true;
            return 0;
        }
        if (x.on_chunk && *x.on_chunk)
            return x.call([&] { return (*x.on_chunk)(std::string_view(data, len)); }) ? len : 0;
        x.resp.body.append(data, len);
        return len;
    }
};

// ---------------------------------------------------------------------------------------------
// Lines and their pool

struct Line {
    MultiPtr multi{curl_multi_init()};
    EasyPtr easy{curl_easy_init()};
};
using LinePtr = std::unique_ptr<Line>;

struct Idle {
    LinePtr line;
    Clock::time_point since;
};

std::once_flag g_global_once;
CURLcode g_global_rc = CURLE_OK;

}  // namespace

struct Client::Impl {
    Options opts;
    SharePtr share{curl_share_init()};
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

    std::mutex pool_m;
    std::condition_variable pool_cv;
    bool reaper_unscheduled = false;  // the reaper waits with no idle line to expire
    std::map<std::string, std::deque<Idle>> idle;  // per origin, the most recently used last
    bool stopping = false;
    std::thread reaper;

    explicit Impl(const Options& o) : opts(o) {}

    ~Impl() {
        {
            std::lock_guard lk(pool_m);
            stopping = true;
        }
        pool_cv.notify_all();
        if (reaper.joinable()) reaper.join();
        idle.clear();  // closes the pooled connections while the share still exists
    }

    static void lock_cb(CURL*, curl_lock_data d, curl_lock_access, void* self) {
        static_cast<Impl*>(self)->share_locks.at(d).lock();
    }
    static void unlock_cb(CURL*, curl_lock_data d, void* self) { static_cast<Impl*>(self)->share_locks.at(d).unlock(); }

    bool init() {
        if (!share) return false;
        return curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &Impl::lock_cb) == CURLSHE_OK &&
               curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &Impl::unlock_cb) == CURLSHE_OK &&
               curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
               curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
               curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    }

    // Closes idle lines older than the idle limit, until the client goes.
    void reap() {
        const auto limit = std::chrono::seconds(opts.pool_idle_timeout_s);
        std::unique_lock lk(pool_m);
        while (!stopping) {
            std::vector<LinePtr> expired;
            auto now = Clock::now();
            std::optional<Clock::time_point> wake;
            for (auto it = idle.begin(); it != idle.end();) {
                auto& q = it->second;
                while (!q.empty() && now - q.front().since >= limit) {
                    expired.push_back(std::move(q.front().line));
                    q.pop_front();
                }
                if (!q.empty() && (!wake || q.front().since + limit < *wake)) wake = q.front().since + limit;
                it = q.empty() ? idle.erase(it) : std::next(it);
            }
            if (!expired.empty()) {
                lk.unlock();
                expired.clear();
                lk.lock();
                continue;
            }
            if (wake) {
                pool_cv.wait_until(lk, *wake);
            } else {
                reaper_unscheduled = true;
                pool_cv.wait(lk);
                reaper_unscheduled = false;
            }
        }
    }

    LinePtr acquire(const std::string& origin) {
        {
            std::lock_guard lk(pool_m);
            auto it = idle.find(origin);
            if (it != idle.end() && !it->second.empty()) {
                LinePtr l = std::move(it->second.back().line);
                it->second.pop_back();
                return l;
            }
        }
        auto l = std::make_unique<Line>();
        if (!l->multi || !l->easy) return nullptr;
        curl_easy_setopt(l->easy.get(), CURLOPT_SHARE, share.get());
        return l;
    }

    void release(const std::string& origin, LinePtr l) {
        LinePtr surplus;
        {
            std::lock_guard lk(pool_m);
            auto& q = idle[origin];
            q.push_back({std::move(l), Clock::now()});
            if (q.size() > size_t(std::max(0L, opts.pool_max_idle_per_host))) {
                surplus = std::move(q.front().line);
                q.pop_front();
            }
            // A reaper already waiting for an older line wakes in time for this one too: only
            // one with nothing to expire needs a word (not one wake-up a request).
            if (!reaper_unscheduled) return;
        }
        pool_cv.notify_all();
    }

    void configure(CURL* e, const Url& url, const std::string& method, const std::optional<std::string>& body,
                   curl_slist* headers, Exchange& x) const {
        curl_easy_reset(e);
        curl_easy_setopt(e, CURLOPT_URL, url.full.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, opts.connect_timeout_s);
        curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, opts.pool_idle_timeout_s);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, opts.tcp_keepalive_s);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, opts.tcp_keepalive_s);
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
        if (!opts.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, opts.ca_file.c_str());
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
        if (method == "GET") {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body ? body->size() : 0));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, body ? body->c_str() : "");
            if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Exchange::header_cb);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Exchange::write_cb);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
        // Large receive chunks: a streamed game file costs a quarter of the callbacks and writes.
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
    }

    // Runs one exchange on a line of the URL's origin. The transfer is driven here so that a
    // cancel flag is seen within a tenth of a second, also while nothing arrives.
    CURLcode exchange(const Url& url, const std::string& method, const std::optional<std::string>& body,
                      const Request& req, Exchange& x) {
        x.url = &url;
        x.resp.url = url.shown;
        SlistPtr headers(curl_slist_append(nullptr, "Expect:"));
        if (body) headers.reset(curl_slist_append(headers.release(), "Content-Type: application/json"));
        else headers.reset(curl_slist_append(headers.release(), "Content-Type:"));
        if (req.range) headers.reset(curl_slist_append(headers.release(), ("Range: " + *req.range).c_str()));
        if (!headers) return CURLE_OUT_OF_MEMORY;

        LinePtr line = acquire(url.origin);
        if (!line) return CURLE_OUT_OF_MEMORY;
        CURL* e = line->easy.get();
        CURLM* m = line->multi.get();
        configure(e, url, method, body, headers.get(), x);
        if (curl_multi_add_handle(m, e) != CURLM_OK) return CURLE_FAILED_INIT;

        CURLcode rc = CURLE_OK;
        bool done = false;
        while (!done) {
            if (req.cancel && req.cancel->load()) {
                x.cancelled = true;
                rc = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            int running = 0;
            if (curl_multi_perform(m, &running) != CURLM_OK) {
                rc = CURLE_FAILED_INIT;
                break;
            }
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(m, &left))
                if (msg->msg == CURLMSG_DONE) {
                    rc = msg->data.result;
                    done = true;
                }
            if (!done) curl_multi_poll(m, nullptr, 0, 100, nullptr);
        }
        curl_multi_remove_handle(m, e);
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
        release(url.origin, std::move(line));
        return rc;
    }

    Result<Response> run(const Request& req, const std::function<bool(const Response&)>* on_headers,
                         const std::function<bool(std::string_view)>* on_chunk) {
        auto parsed = parse_url(req.url);
        if (!parsed) return std::move(parsed).take_error();
        if (req.range && req.range->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return err(kBuilderError);  // would split the header
        Url url = std::move(*parsed);
        std::string method = req.method;
        std::optional<std::string> body = req.json_body;
        for (int followed = 0;; ++followed) {
            Exchange x;
            x.on_headers = on_headers;
            x.on_chunk = on_chunk;
            x.limit = req.max_body ? *req.max_body : on_chunk ? UINT64_MAX : kMaxReplyBody;
            CURLcode rc = exchange(url, method, body, req, x);
            if (x.thrown) std::rethrow_exception(x.thrown);
            if (x.too_large)
                return err("response body too large for url (" + url.shown + "): more than " + std::to_string(x.limit) +
                           " bytes");
            if (x.stopped) return std::move(x.resp);
            if (!x.headers_done || (x.redirect() && x.cancelled)) return err(kSendError + url.shown + ")");
            if (!x.redirect()) {
                if (rc != CURLE_OK) return err(kDecodeError);
                return std::move(x.resp);
            }
            // A redirect: its body was dropped, and a failure while reading it does not matter.
            const Url& next = *x.next;
            if (followed >= opts.max_redirects || !next.web() || next.origin.empty() ||
                (url.scheme == "https" && next.scheme == "http"))
                return err(kRedirectError + url.shown + ")");
            long s = x.resp.status;
            if ((s == 301 || s == 302 || s == 303) && method != "GET" && method != "HEAD") {
                method = "GET";
                body.reset();
            }
            url = std::move(*x.next);
        }
    }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

Result<std::shared_ptr<Client>> Client::create(const Options& opts) {
    std::call_once(g_global_once, [] { g_global_rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (g_global_rc != CURLE_OK) return err(std::string("libcurl initialisation failed: ") + curl_easy_strerror(g_global_rc));
    auto impl = std::make_unique<Impl>(opts);
    if (!impl->init()) return err("libcurl share setup failed");
    impl->reaper = std::thread([p = impl.get()] { p->reap(); });
    return std::shared_ptr<Client>(new Client(std::move(impl)));
}

Result<Response> Client::send(const Request& req) { return impl_->run(req, nullptr, nullptr); }

Result<Response> Client::stream(const Request& req, const std::function<bool(const Response&)>& on_headers,
                                const std::function<bool(std::string_view)>& on_chunk) {
    static const std::function<bool(std::string_view)> drop = [](std::string_view) { return true; };
    return impl_->run(req, &on_headers, on_chunk ? &on_chunk : &drop);
}

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return std::nullopt;
}

Result<Json> decode_json(const Response& resp) {
    auto v = jsonr::parse_value(resp.body);
    if (!v) return err(kDecodeError);
    return std::move(*v);
}

Result<std::string> normalize_url(std::string_view url) {
    auto u = parse_url(url);
    if (!u) return std::move(u).take_error();
    return u->shown;
}

// ---------------------------------------------------------------------------------------------
// Text decoding

namespace {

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
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < in.size()) {
            char32_t v = unit(i + 2);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                i += 2;
                continue;
            }
        }
        put_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
    }
    if (i < in.size()) put_utf8(out, kReplacement);
    return out;
}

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

// Any other known charset, through iconv; an unusable converter gives nullopt.
std::optional<std::string> via_iconv(std::string_view in, const char* charset) {
    iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == iconv_t(-1)) return std::nullopt;
    std::string out;
    std::array<char, 4096> buf;
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
        char* dst = buf.data();
        size_t room = buf.size();
        size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buf.data(), dst - buf.data());
        if (r != size_t(-1) || errno == E2BIG) continue;
        put_utf8(out, kReplacement);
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

enum class Charset { Utf8, Utf16Le, Utf16Be, Windows1252, Other };

struct Label {
    const char* label;
    Charset cs;
    const char* iconv_name;
};

// Labels as browsers know them (lower case); ISO-8859-1 and ASCII are read as windows-1252.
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
    size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = content_type.substr(pos + 1);
        size_t end = rest.find(';');
        std::string_view param = trimmed(rest.substr(0, end), " \t");
        size_t eq = param.find('=');
        if (eq != std::string_view::npos && lowered(trimmed(param.substr(0, eq), " \t")) == "charset") {
            std::string_view v = trimmed(param.substr(eq + 1), " \t");
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return lowered(trimmed(v, " \t"));
        }
        pos = end == std::string_view::npos ? end : pos + 1 + end;
    }
    return std::nullopt;
}

}  // namespace

std::string decode_text(const Response& resp) {
    std::string_view body = resp.body;
    if (body.substr(0, 3) == "\xEF\xBB\xBF") return to_valid_utf8(body.substr(3));
    if (body.substr(0, 2) == "\xFF\xFE") return utf16_lossy(body.substr(2), false);
    if (body.substr(0, 2) == "\xFE\xFF") return utf16_lossy(body.substr(2), true);
    const Label* found = nullptr;
    if (auto ct = resp.header("content-type"))
        if (auto cs = charset_param(*ct))
            for (const auto& l : kLabels)
                if (*cs == l.label) found = &l;
    switch (found ? found->cs : Charset::Utf8) {
        case Charset::Utf16Le: return utf16_lossy(body, false);
        case Charset::Utf16Be: return utf16_lossy(body, true);
        case Charset::Windows1252: return windows1252(body);
        case Charset::Other:
            if (auto s = via_iconv(body, found->iconv_name)) return std::move(*s);
            [[fallthrough]];
        case Charset::Utf8: break;
    }
    return to_valid_utf8(body);
}

}  // namespace pw::http
