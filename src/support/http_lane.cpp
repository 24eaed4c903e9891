// An I/O lane. One multi handle holds the lane's requests; its connection cache is the lane's
// pool. A request that waits for its reply costs its socket and a few kilobytes, not a thread;
// one queued behind the lane's connection cap costs the kilobytes alone.
//
// Redirects are followed here rather than by libcurl, so the policy (http and https only, never
// from https to http, method and body rules, the limit) and the error texts stay ours.
#include "support/http_lane.hpp"

#include "support/lane_thread.hpp"
#include "support/thread_start.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <exception>

namespace pw::http::detail {

namespace {

using Clock = std::chrono::steady_clock;

bool is_redirect_status(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

std::once_flag g_global_once;
CURLcode g_global_rc = CURLE_OK;

}  // namespace

struct Lane::Inbox {
    enum class Kind { Start, Abort, Resume, Quit };
    struct Msg {
        Kind kind;
        Transfer* t = nullptr;
        std::uint64_t id = 0;
    };
    std::mutex m;
    std::vector<Msg> msgs;
    CURLM* multi = nullptr;  // null once the lane has ended: nothing more is taken
    std::atomic<std::thread::id> lane_thread{};

    bool post(Msg msg) {
        std::lock_guard lk(m);
        if (!multi) return false;
        // One wake-up covers every message posted before the lane takes them. The lane's own
        // posts (a request started from a callback) need none: it looks at its inbox before it
        // waits.
        if (msgs.empty() && std::this_thread::get_id() != lane_thread.load(std::memory_order_relaxed))
            curl_multi_wakeup(multi);
        msgs.push_back(msg);
        return true;
    }
};

// One exchange: a request and its reply, without following redirects.
struct Exchange {
    Response resp;
    bool headers_done = false;
    std::optional<Url> next;  // where a redirect points, when it parses
    bool stopped = false;     // the stream said stop
    std::uint64_t limit = UINT64_MAX;
    std::uint64_t received = 0;
    bool too_large = false;
    bool thrown = false;  // a callback of the stream threw
    bool redirect() const { return next.has_value(); }
};

struct Transfer {
    std::uint64_t id = 0;
    Request req;
    Url url;
    std::string method;
    std::optional<std::string> body;
    std::shared_ptr<Stream> stream;
    Lane::Done done;
    int followed = 0;
    EasyPtr easy;
    SlistPtr headers;
    Exchange x;
    bool cancelled = false;
    bool paused = false;
    bool fed = false;  // a chunk was taken since the lane last waited
    std::optional<std::stop_callback<std::function<void()>>> on_stop;

    template <class F>
    auto guarded(F f, decltype(f()) on_throw) {
        try {
            return f();
        } catch (...) {
            x.thrown = true;
            return on_throw;
        }
    }

    // Checks a declared length against the limit and, when the whole body is kept, sizes the
    // buffer once so that it does not grow past the body. False: too large.
    bool sized_by_header() {
        auto declared = x.resp.header("content-length");
        if (!declared) return true;
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(declared->data(), declared->data() + declared->size(), n);
        if (ec != std::errc() || end != declared->data() + declared->size()) return true;
        if (n > x.limit) {
            x.too_large = true;
            return false;
        }
        if (!stream) x.resp.body.reserve(static_cast<size_t>(std::min<std::uint64_t>(n, 64ull << 20)));
        return true;
    }

    static size_t header_cb(char* data, size_t size, size_t n, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        auto& x = t.x;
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
            if (auto location = x.resp.header("location")) x.next = resolve(t.url, *location);
        }
        if (!x.redirect() && t.stream && t.stream->on_headers) {
            if (!t.guarded([&] { return t.stream->on_headers(x.resp); }, false)) {
                if (!x.thrown) x.stopped = true;
                return 0;
            }
        }
        // The headers were answered: a declared length past the limit fails like a long body.
        if (!x.redirect() && !t.sized_by_header()) return 0;
        return len;
    }

    static size_t write_cb(char* data, size_t size, size_t n, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        auto& x = t.x;
        size_t len = size * n;
        if (x.redirect() || len == 0) return len;  // a redirect's body is read and dropped
        if (len > x.limit - std::min(x.received, x.limit)) {
            x.too_large = true;
            return 0;
        }
        if (t.stream && t.stream->on_chunk) {
            Flow f = t.guarded([&] { return t.stream->on_chunk(std::string_view(data, len)); }, Flow::Stop);
            if (f == Flow::Pause) {
                t.paused = true;
                return CURL_WRITEFUNC_PAUSE;
            }
            if (f == Flow::Stop) {
                if (!x.thrown) x.stopped = true;
                return 0;
            }
            t.fed = true;
        } else {
            x.resp.body.append(data, len);
        }
        x.received += len;
        return len;
    }
};

Lane::Lane(const Options& opts, long max_connections, std::string name)
    : opts_(opts), max_connections_(std::max(1L, max_connections)), name_(std::move(name)),
      inbox_(std::make_shared<Inbox>()) {}

Status Lane::init_global() {
    std::call_once(g_global_once, [] { g_global_rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (g_global_rc != CURLE_OK) return err(std::string("libcurl initialisation failed: ") + curl_easy_strerror(g_global_rc));
    return {};
}

void Lane::configure_multi(CURLM* m) const {
    // The lane's share of the descriptor budget: past it, requests wait in libcurl's queue
    // without a socket (idle pooled connections are closed first to make room).
    curl_multi_setopt(m, CURLMOPT_MAX_TOTAL_CONNECTIONS, max_connections_);
    curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, std::clamp(opts_.pool_max_idle_per_host, 1L, max_connections_));
    // Requests side by side get connections of their own: with multiplexing on, libcurl lines up
    // requests to one host behind a connection in use rather than opening another.
    curl_multi_setopt(m, CURLMOPT_PIPELINING, long(CURLPIPE_NOTHING));
}

Status Lane::setup() {
    multi_.reset(curl_multi_init());
    share_.reset(curl_share_init());
    if (!multi_ || !share_) return err("libcurl setup failed");
    configure_multi(multi_.get());
    // Only the lane's thread uses the share, so it needs no locks.
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    {
        std::lock_guard lk(inbox_->m);
        inbox_->multi = multi_.get();
    }
    last_busy_ = Clock::now();
    ensure_thread();
    return {};
}

Lane::~Lane() {
    inbox_->post({Inbox::Kind::Quit});
    std::thread t;
    {
        std::lock_guard lk(thread_m_);
        t = std::move(thread_);
    }
    if (t.joinable()) t.join();
    std::lock_guard ilk(inbox_->m);
    inbox_->multi = nullptr;
}

bool Lane::ensure_thread() {
    std::lock_guard lk(thread_m_);
    if (!thread_.joinable()) thread_ = try_start_thread([this] { loop(); });
    return thread_.joinable();
}

void Lane::TransferDelete::operator()(Transfer* t) const { delete t; }

std::variant<Result<Response>, Lane::Prepared> Lane::prepare(Request req, std::shared_ptr<Stream> stream, Done done) {
    auto parsed = parse_url(req.url);
    if (!parsed) return Result<Response>(std::move(parsed).take_error());
    if (req.range && req.range->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return Result<Response>(err(ErrKind::BadArgs, kBuilderError));  // would split the header
    Prepared p;
    p.t.reset(new Transfer);
    Transfer& t = *p.t;
    t.url = std::move(*parsed);
    t.method = req.method;
    t.body = req.json_body;
    t.req = std::move(req);
    t.stream = std::move(stream);
    t.done = std::move(done);
    return p;
}

std::optional<Result<Response>> Lane::start(Request req, std::shared_ptr<Stream> stream, Done done) {
    auto prepared = prepare(std::move(req), std::move(stream), std::move(done));
    if (auto* at_once = std::get_if<Result<Response>>(&prepared)) return std::move(*at_once);
    Prepared& p = std::get<Prepared>(prepared);
    if (auto refused = admit(p)) return refused;
    return send(std::move(p));
}

std::optional<Result<Response>> Lane::admit(const Prepared& p) {
    const std::string& shown = p.t->url.shown;
    auto refuse = [&](ErrKind kind, std::string cause) {
        Err e = err(kind, kSendError + shown + ")");
        e.cause = std::move(cause);
        return Result<Response>(std::move(e));
    };
    if (p.t->req.stop.stop_requested()) return refuse(ErrKind::Cancelled, "");
    if (!ensure_thread()) return refuse(ErrKind::Transport, "no thread could be started for the I/O lane");
    if (in_flight_.fetch_add(1) >= opts_.max_waiting) {
        in_flight_.fetch_sub(1);
        std::string cause = "too many requests are waiting: " + std::to_string(opts_.max_waiting) + " for " + name_;
        if (opts_.on_refused) {
            try {
                opts_.on_refused(shown, cause);
            } catch (...) {
            }
        }
        return refuse(ErrKind::Transport, std::move(cause));
    }
    return std::nullopt;
}

std::optional<Result<Response>> Lane::send(Prepared p) {
    Transfer& t = *p.t;
    t.id = next_id_.fetch_add(1);
    if (t.stream) {
        std::weak_ptr<Inbox> box = inbox_;
        t.stream->resume = [box, id = t.id] {
            if (auto b = box.lock()) b->post({Inbox::Kind::Resume, nullptr, id});
        };
    }
    if (!inbox_->post({Inbox::Kind::Start, &t})) {
        in_flight_.fetch_sub(1);
        Err e = err(ErrKind::Transport, kSendError + t.url.shown + ")");
        e.cause = "the I/O lane has ended";
        return Result<Response>(std::move(e));
    }
    (void)p.t.release();  // the lane owns it now
    return std::nullopt;
}

Status Lane::configure(Transfer& t) {
    auto& x = t.x;
    x = Exchange{};
    x.resp.url = t.url.shown;
    x.limit = t.req.max_body ? *t.req.max_body : t.stream ? UINT64_MAX : kMaxReplyBody;
    if (!t.easy) {
        if (!spare_.empty()) {
            t.easy = std::move(spare_.back());
            spare_.pop_back();
        } else {
            t.easy.reset(curl_easy_init());
        }
    }
    SlistPtr headers(curl_slist_append(nullptr, "Expect:"));
    if (t.body) headers.reset(curl_slist_append(headers.release(), "Content-Type: application/json"));
    else headers.reset(curl_slist_append(headers.release(), "Content-Type:"));
    if (t.req.range) headers.reset(curl_slist_append(headers.release(), ("Range: " + *t.req.range).c_str()));
    if (!t.easy || !headers) return err(ErrKind::Transport, "out of memory");
    t.headers = std::move(headers);
    CURL* e = t.easy.get();
    curl_easy_reset(e);
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_SHARE, share_.get());
    curl_easy_setopt(e, CURLOPT_URL, t.url.full.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, opts_.connect_timeout_s);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, opts_.pool_idle_timeout_s);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, opts_.tcp_keepalive_s);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, opts_.tcp_keepalive_s);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    if (!opts_.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, opts_.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers.get());
    if (t.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (t.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t.body ? t.body->size() : 0));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.body ? t.body->c_str() : "");
        if (t.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::header_cb);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::write_cb);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    // A streamed body (a game file) is received in large pieces: fewer callbacks and writes. A
    // small reply keeps libcurl's small buffer, so thousands of waiting requests stay cheap.
    if (t.stream) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(std::clamp<std::size_t>(
                                                              t.stream->receive_buffer, 16u << 10, 256u << 10)));
    return {};
}

void Lane::add(Transfer* t) {
    if (auto st = configure(*t); !st) return complete(t, std::move(st).take_error());
    t->paused = false;
    if (curl_multi_add_handle(multi_.get(), t->easy.get()) != CURLM_OK)
        return complete(t, err(ErrKind::Transport, kSendError + t->url.shown + ")"));
    live_[t->id] = t;
    if (!t->on_stop && t->req.stop.stop_possible()) {
        std::weak_ptr<Inbox> box = inbox_;
        t->on_stop.emplace(t->req.stop, std::function<void()>([box, id = t->id] {
                               if (auto b = box.lock()) b->post({Inbox::Kind::Abort, nullptr, id});
                           }));
    }
}

void Lane::complete(Transfer* t, Result<Response> r) {
    if (t->easy) {
        curl_multi_remove_handle(multi_.get(), t->easy.get());
        curl_easy_setopt(t->easy.get(), CURLOPT_HTTPHEADER, nullptr);
        spare_.push_back(std::move(t->easy));
        connections_cached_ = true;
    }
    live_.erase(t->id);
    std::unique_ptr<Transfer> owned(t);
    owned->on_stop.reset();  // waits for a stop callback running elsewhere
    if (owned->stream) owned->stream->resume = nullptr;
    in_flight_.fetch_sub(1);
    last_busy_ = Clock::now();
    try {
        owned->done(std::move(r));
    } catch (...) {
    }
}

void Lane::finish(Transfer* t, CURLcode rc) {
    auto& x = t->x;
    const std::string& shown = t->url.shown;
    auto failure = [&](ErrKind kind, std::string text) {
        Err e = err(t->cancelled ? ErrKind::Cancelled : kind, std::move(text));
        if (kind == ErrKind::Transport && !t->cancelled) {
            long os_errno = 0;
            curl_easy_getinfo(t->easy.get(), CURLINFO_OS_ERRNO, &os_errno);
            e.cause = os_errno ? std::strerror(static_cast<int>(os_errno)) : curl_easy_strerror(rc);
        }
        complete(t, std::move(e));
    };
    if (x.too_large)
        return failure(ErrKind::TooLarge,
                       "response body too large for url (" + shown + "): more than " + std::to_string(x.limit) + " bytes");
    if (x.thrown) return failure(ErrKind::Decode, kDecodeError);
    if (x.stopped) return complete(t, std::move(x.resp));
    if (!x.headers_done || (x.redirect() && t->cancelled)) return failure(ErrKind::Transport, kSendError + shown + ")");
    if (!x.redirect()) {
        if (rc != CURLE_OK) return failure(ErrKind::Decode, kDecodeError);
        return complete(t, std::move(x.resp));
    }
    // A redirect: its body was dropped, and a failure while reading it does not matter.
    Url next = std::move(*x.next);
    if (t->followed >= opts_.max_redirects || !next.web() || next.origin.empty() ||
        (t->url.scheme == "https" && next.scheme == "http"))
        return failure(ErrKind::Transport, kRedirectError + shown + ")");
    long s = x.resp.status;
    if ((s == 301 || s == 302 || s == 303) && t->method != "GET" && t->method != "HEAD") {
        t->method = "GET";
        t->body.reset();
    }
    ++t->followed;
    t->url = std::move(next);
    curl_multi_remove_handle(multi_.get(), t->easy.get());
    live_.erase(t->id);
    add(t);
}

void Lane::abort(std::uint64_t id) {
    auto it = live_.find(id);
    if (it == live_.end()) return;
    Transfer* t = it->second;
    t->cancelled = true;
    finish(t, CURLE_ABORTED_BY_CALLBACK);
}

void Lane::unpause(std::uint64_t id) {
    auto it = live_.find(id);
    if (it == live_.end() || !it->second->paused) return;
    it->second->paused = false;
    curl_easy_pause(it->second->easy.get(), CURLPAUSE_CONT);
}

bool Lane::take_inbox() {
    std::vector<Inbox::Msg> msgs;
    {
        std::lock_guard lk(inbox_->m);
        msgs.swap(inbox_->msgs);
    }
    bool quit = false;
    for (const auto& m : msgs) {
        switch (m.kind) {
            case Inbox::Kind::Start: add(m.t); break;
            case Inbox::Kind::Abort: abort(m.id); break;
            case Inbox::Kind::Resume: unpause(m.id); break;
            case Inbox::Kind::Quit: quit = true; break;
        }
    }
    return quit;
}

// libcurl closes an idle connection past its age only when a new request looks for one: with
// no request for the idle time, the cache is emptied here.
void Lane::expire_idle_connections() {
    if (!live_.empty() || !connections_cached_) return;
    if (Clock::now() - last_busy_ < std::chrono::seconds(opts_.pool_idle_timeout_s)) return;
    MultiPtr fresh(curl_multi_init());
    if (!fresh) return;
    configure_multi(fresh.get());
    MultiPtr old;
    {
        std::lock_guard lk(inbox_->m);
        old = std::exchange(multi_, std::move(fresh));
        inbox_->multi = multi_.get();
    }
    old.reset();  // closes the cached connections
    connections_cached_ = false;
}

void Lane::loop() {
    mark_lane_thread();
    thread_id_ = std::this_thread::get_id();
    inbox_->lane_thread = std::this_thread::get_id();
    for (;;) {
        if (take_inbox()) break;
        int running = 0;
        curl_multi_perform(multi_.get(), &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
            if (t) finish(t, msg->data.result);
        }
        for (auto& entry : live_) {
            Transfer* t = entry.second;
            if (!t->fed || !t->stream || !t->stream->on_wait) continue;
            t->fed = false;
            t->guarded([t] { t->stream->on_wait(); return 0; }, 0);
        }
        expire_idle_connections();
        long timeout = -1;
        curl_multi_timeout(multi_.get(), &timeout);
        if (timeout < 0 || timeout > 1000) timeout = 1000;
        {
            std::lock_guard lk(inbox_->m);
            if (!inbox_->msgs.empty()) timeout = 0;
        }
        if (timeout > 0) curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(timeout), nullptr);
    }
    // Whatever is still waiting ends with the sending text (the client is going away).
    {
        std::lock_guard lk(inbox_->m);
        inbox_->multi = nullptr;
    }
    take_inbox();
    while (!live_.empty()) {
        Transfer* t = live_.begin()->second;
        complete(t, err(ErrKind::Transport, kSendError + t->url.shown + ")"));
    }
}

}  // namespace pw::http::detail
