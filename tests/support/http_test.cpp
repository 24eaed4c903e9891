// The HTTP client against real servers on 127.0.0.1: cpp-httplib for ordinary replies, a raw
// socket responder for what a well-behaved server never does; and where a task goes on after
// its requests.
#include "common/test_app.hpp"
#include "platform/charset.hpp"
#include "platform/dir.hpp"
#include "support/http.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace pw::http {
namespace {

std::shared_ptr<Client> make_client(Options o = {}) {
    auto c = Client::create(o);
    if (!c) ADD_FAILURE() << c.error();
    return *c;
}

Request get(const std::string& url) {
    Request r;
    r.url = url;
    return r;
}

// A cpp-httplib server on a free loopback port, listening on its own thread.
template <class S = httplib::Server>
class Served {
public:
    template <class... A>
    explicit Served(A&&... a) : svr(std::forward<A>(a)...) {}
    void start() {
        port = svr.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        thread = std::thread([this] { svr.listen_after_bind(); });
    }
    ~Served() {
        svr.stop();
        if (thread.joinable()) thread.join();
    }
    std::string url(const std::string& path, const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port) + path;
    }
    S svr;
    int port = 0;
    std::thread thread;
};

// A listener that hands every accepted connection to a handler on a thread of its own.
class RawServer {
public:
    using Handler = std::function<void(int fd, const std::atomic<bool>& stop)>;
    explicit RawServer(Handler h) : handler_(std::move(h)) {
        lfd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(lfd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(lfd_, 16) != 0 ||
            ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            std::abort();
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] {
            while (!stop_) {
                pollfd p{lfd_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                int fd = ::accept(lfd_, nullptr, nullptr);
                if (fd < 0) continue;
                accepted_++;
                std::lock_guard lk(m_);
                conns_.emplace_back([this, fd] {
                    handler_(fd, stop_);
                    ::close(fd);
                });
            }
        });
    }
    ~RawServer() {
        stop_ = true;
        acceptor_.join();
        for (auto& t : conns_) t.join();
        ::close(lfd_);
    }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int accepted() const { return accepted_; }

    // Reads up to the end of a request's header block; false when the peer closed first (or
    // the server stops).
    static bool read_request(int fd, const std::atomic<bool>& stop) {
        std::string got;
        char buf[1];
        while (!stop && got.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            if (::recv(fd, buf, 1, 0) != 1) return false;
            got += buf[0];
        }
        return !stop;
    }
    static void send_all(int fd, std::string_view s) {
        while (!s.empty()) {
            ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            s.remove_prefix(size_t(n));
        }
    }
    static void idle(const std::atomic<bool>& stop) {
        while (!stop) std::this_thread::sleep_for(10ms);
    }

private:
    Handler handler_;
    int lfd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::atomic<int> accepted_{0};
    std::mutex m_;
    std::vector<std::thread> conns_;
};

// A port nobody listens on (bound once, then closed).
int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Runs f on another thread and waits for it at most `limit` (generous: only a hang fails).
template <class F>
auto within(std::chrono::seconds limit, F f) {
    auto fut = std::async(std::launch::async, std::move(f));
    if (fut.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "did not finish in time";
        std::abort();  // the pending call would otherwise hang the binary
    }
    return fut.get();
}

// ---------------------------------------------------------------------------------------------

TEST(HttpUrl, NormalisesAndRefuses) {
    struct Case {
        const char* in;
        const char* out;  // the normalised URL, or the error text
        bool ok;
    };
    const Case cases[] = {
        {"HTTP://ExAmple.COM:80", "http://example.com/", true},
        {"https://A.b:443/p?q=1", "https://a.b/p?q=1", true},
        {"http://a:8080/a b/\xC3\xA9", "http://a:8080/a%20b/%c3%a9", true},
        {"http://user:secret@h.example/x", "http://h.example/x", true},
        {"http://a/x/../y/./z", "http://a/y/z", true},
        {"  http://a/  ", "http://a/", true},
        {"http://[::1]:80/", "http://[::1]/", true},
        {"", "builder error", false},
        {"/relative/path", "builder error", false},
        {"not a url", "builder error", false},
        {"http://", "builder error", false},
        {"ftp://Host/x", "builder error for url (ftp://host/x)", false},
        {"file:///etc/passwd", "builder error for url (file:///etc/passwd)", false},
        // Schemes without a host part are shown as parsed, not with one made up.
        {"mailto:x/online-count", "builder error for url (mailto:x/online-count)", false},
        {"foo:/api/online-count", "builder error for url (foo:/api/online-count)", false},
        {"Foo:a b\x01/c", "builder error for url (foo:a%20b%01/c)", false},
        {"localhost:8080/api", "builder error for url (localhost:8080/api)", false},
        // A special scheme always has a host, with or without the slashes.
        {"http:Example.com/x", "http://example.com/x", true},
        {"ftp:/host/x", "builder error for url (ftp://host/x)", false},
    };
    for (const auto& c : cases) {
        auto r = normalize_url(c.in);
        ASSERT_EQ(r.ok(), c.ok) << c.in;
        EXPECT_EQ(r.ok() ? *r : r.error(), c.out) << c.in;
    }
}

TEST(HttpErrors, TextsOfEachFailureKind) {
    auto client = make_client();
    int port = closed_port();
    const std::string closed = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(client->send(get("http://" + closed)).error(), "error sending request for url (http://" + closed + "/)");
    // Credentials never reach the text.
    EXPECT_EQ(client->send(get("http://me:s3cret@" + closed + "/a")).error(),
              "error sending request for url (http://" + closed + "/a)");
    EXPECT_EQ(client->send(get("")).error(), "builder error");
    EXPECT_EQ(client->send(get("relative/x")).error(), "builder error");
    EXPECT_EQ(client->send(get("ftp://127.0.0.1/x")).error(), "builder error for url (ftp://127.0.0.1/x)");

    // The connection closes before any header arrives.
    RawServer hangup([](int fd, const std::atomic<bool>& stop) { RawServer::read_request(fd, stop); });
    EXPECT_EQ(client->send(get(hangup.url("/h"))).error(), "error sending request for url (" + hangup.url("/h") + ")");

    // A body cut short: the headers promise 100 bytes, 10 come.
    RawServer cut([](int fd, const std::atomic<bool>& stop) {
        RawServer::read_request(fd, stop);
        RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
    });
    EXPECT_EQ(client->send(get(cut.url())).error(), "error decoding response body");
    std::string seen;
    long status = 0;
    auto streamed = client->stream(
        get(cut.url()), [&](const Response& r) { status = r.status; return true; },
        [&](std::string_view c) { seen += c; return true; });
    EXPECT_EQ(streamed.error(), "error decoding response body");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(seen, "0123456789");
}

TEST(HttpErrors, JsonDecoding) {
    Response r;
    r.body = " {\"b\":1,\"a\":[true,null]} ";
    auto v = decode_json(r);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(v->dump(), "{\"a\":[true,null],\"b\":1}");
    for (const char* bad : {"", "<html></html>", "{\"a\":1} x", "{\"a\":", "\xEF\xBB\xBF{}"}) {
        r.body = bad;
        EXPECT_EQ(decode_json(r).error(), "error decoding response body") << bad;
    }
}

// Echoes what arrived in the header X-Echo: method, body, and the headers the tests look at.
void add_echo(httplib::Server& s) {
    auto echo = [](const httplib::Request& q, httplib::Response& res) {
        res.set_header("X-Echo", q.method + "|" + q.body + "|" + q.get_header_value("Content-Type") + "|" +
                                     q.get_header_value("Range"));
        res.set_content("echo", "text/plain");
    };
    s.Get("/echo", echo);
    s.Post("/echo", echo);
}
std::string echoed(const Result<Response>& r) { return r.ok() ? r->header("x-echo").value_or("-") : r.error(); }

TEST(HttpRedirects, MethodAndBodyRules) {
    Served<> s;
    add_echo(s.svr);
    s.svr.Get(R"(/r/(\d+))", [](const httplib::Request& q, httplib::Response& res) {
        res.set_redirect("/echo", std::stoi(q.matches[1]));
    });
    s.svr.Post(R"(/r/(\d+))", [](const httplib::Request& q, httplib::Response& res) {
        res.set_redirect("/echo", std::stoi(q.matches[1]));
    });
    s.start();
    auto client = make_client();
    struct Case {
        int code;
        const char* expect;
    };
    const Case cases[] = {
        {301, "GET|||bytes=0-"}, {302, "GET|||bytes=0-"}, {303, "GET|||bytes=0-"},
        {307, "POST|{\"k\":1}|application/json|bytes=0-"}, {308, "POST|{\"k\":1}|application/json|bytes=0-"},
    };
    for (const auto& c : cases) {
        Request r = get(s.url("/r/" + std::to_string(c.code)));
        r.method = "POST";
        r.json_body = "{\"k\":1}";
        r.range = "bytes=0-";
        auto resp = client->send(r);
        ASSERT_TRUE(resp.ok()) << c.code << ": " << resp.error();
        EXPECT_EQ(resp->status, 206);
        EXPECT_EQ(echoed(resp), c.expect) << c.code;
        EXPECT_EQ(resp->url, s.url("/echo"));
    }
    // A GET stays a GET everywhere.
    EXPECT_EQ(echoed(client->send(get(s.url("/r/307")))), "GET|||");
}

TEST(HttpRedirects, LimitTargetsAndLoops) {
    Served<> s;
    s.svr.Get(R"(/chain/(\d+))", [](const httplib::Request& q, httplib::Response& res) {
        int n = std::stoi(q.matches[1]);
        if (n == 0) res.set_content("end", "text/plain");
        else res.set_redirect("/chain/" + std::to_string(n - 1), 302);
    });
    s.svr.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
    s.svr.Get("/ftp", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/x", 302); });
    s.svr.Get("/nolocation", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_content("here", "text/plain");
    });
    s.start();
    auto client = make_client();

    auto ten = client->send(get(s.url("/chain/10")));
    ASSERT_TRUE(ten.ok()) << ten.error();
    EXPECT_EQ(ten->body, "end");
    EXPECT_EQ(client->send(get(s.url("/chain/11"))).error(),
              "error following redirect for url (" + s.url("/chain/1") + ")");
    EXPECT_EQ(client->send(get(s.url("/loop"))).error(), "error following redirect for url (" + s.url("/loop") + ")");
    EXPECT_EQ(client->send(get(s.url("/ftp"))).error(), "error following redirect for url (" + s.url("/ftp") + ")");
    // A redirect status without a target is a reply like any other.
    auto plain = client->send(get(s.url("/nolocation")));
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->status, 302);
    EXPECT_EQ(plain->body, "here");
}

// A self-signed certificate for 127.0.0.1, made by the openssl tool.
bool make_certificate(const test::TempDir& dir) {
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                      (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

TEST(HttpRedirects, HttpsNeverDowngradesToHttp) {
    test::TempDir dir;
    if (!make_certificate(dir)) GTEST_SKIP() << "openssl could not make a certificate";
    Served<> plain;
    add_echo(plain.svr);
    plain.start();
    Served<httplib::SSLServer> tls((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
    add_echo(tls.svr);
    const std::string down = plain.url("/echo");
    tls.svr.Get("/down", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(down, 302); });
    tls.svr.Get("/same", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 302); });
    tls.start();
    const std::string up = tls.url("/echo", "https");
    plain.svr.Get("/up", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(up, 302); });

    Options o;
    o.ca_file = (dir / "cert.pem").string();
    auto client = make_client(o);
    EXPECT_EQ(echoed(client->send(get(tls.url("/echo", "https")))), "GET|||");
    EXPECT_EQ(client->send(get(tls.url("/down", "https"))).error(),
              "error following redirect for url (" + tls.url("/down", "https") + ")");
    auto same = client->send(get(tls.url("/same", "https")));
    ASSERT_TRUE(same.ok()) << same.error();
    EXPECT_EQ(same->url, tls.url("/echo", "https"));
    auto upgraded = client->send(get(plain.url("/up")));
    ASSERT_TRUE(upgraded.ok()) << upgraded.error();
    EXPECT_EQ(upgraded->url, up);

    // Without trusting the certificate the TLS handshake fails: a sending error.
    auto untrusting = make_client();
    EXPECT_EQ(untrusting->send(get(tls.url("/echo", "https"))).error(),
              "error sending request for url (" + tls.url("/echo", "https") + ")");
}

TEST(HttpRequests, HeadersAndBodyAsSent) {
    Served<> s;
    std::mutex m;
    httplib::Headers seen;
    std::string body;
    s.svr.Post("/in", [&](const httplib::Request& q, httplib::Response& res) {
        std::lock_guard lk(m);
        seen = q.headers;
        body = q.body;
        res.set_header("X-Two", "a");
        res.set_content("{\"ok\":true}", "application/json");
    });
    s.start();
    auto client = make_client();
    Request r = get(s.url("/in"));
    r.method = "POST";
    r.json_body = "[" + std::string(2 << 20, '1') + "]";  // large enough that libcurl would ask to continue
    auto resp = client->send(r);
    ASSERT_TRUE(resp.ok()) << resp.error();
    EXPECT_EQ(resp->header("x-two"), "a");
    EXPECT_EQ(resp->header("content-type"), "application/json");
    EXPECT_EQ(decode_json(*resp)->dump(), "{\"ok\":true}");
    std::lock_guard lk(m);
    EXPECT_EQ(body, *r.json_body);
    EXPECT_EQ(seen.count("Expect"), 0u);
    EXPECT_EQ(seen.count("User-Agent"), 0u);
    EXPECT_EQ(seen.count("Range"), 0u);
    EXPECT_EQ(seen.find("Content-Type")->second, "application/json");
}

TEST(HttpPool, SequentialRequestsReuseOneConnection) {
    Served<> s;
    std::mutex m;
    std::vector<int> ports;
    s.svr.set_keep_alive_max_count(100);
    s.svr.Get("/p", [&](const httplib::Request& q, httplib::Response& res) {
        std::lock_guard lk(m);
        ports.push_back(q.remote_port);
        res.set_content("x", "text/plain");
    });
    s.start();
    auto client = make_client();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(client->send(get(s.url("/p"))).ok());
    // Another thread, later, takes the same idle connection.
    std::thread([&] { ASSERT_TRUE(client->send(get(s.url("/p"))).ok()); }).join();
    std::lock_guard lk(m);
    ASSERT_EQ(ports.size(), 5u);
    EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), 1u);
}

// Waits (bounded, generously) until the condition holds.
template <class F>
bool eventually(F f, std::chrono::seconds limit = 20s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (f()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return f();
}

// Answers every request with "x"; counts the connections opened and those the client closed.
struct KeepAliveServer {
    std::atomic<int> opened{0}, closed{0};
    std::atomic<int> hold_until_open{0};  // the first request of a connection waits for this many
    RawServer raw{[this](int fd, const std::atomic<bool>& stop) {
        opened++;
        bool first = true;
        while (RawServer::read_request(fd, stop)) {
            while (first && opened < hold_until_open && !stop) std::this_thread::sleep_for(5ms);
            first = false;
            RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx");
        }
        if (!stop) closed++;
    }};
};

TEST(HttpPool, IdleConnectionsAreCappedAndExpire) {
    {
        KeepAliveServer srv;
        srv.hold_until_open = 2;  // two requests at once: two connections
        Options o;
        o.pool_max_idle_per_host = 1;
        auto client = make_client(o);
        auto a = std::async(std::launch::async, [&] { return client->send(get(srv.raw.url())); });
        auto b = std::async(std::launch::async, [&] { return client->send(get(srv.raw.url())); });
        ASSERT_TRUE(a.get().ok());
        ASSERT_TRUE(b.get().ok());
        // Only one may stay idle: the other is closed at once, long before the idle limit.
        EXPECT_TRUE(eventually([&] { return srv.closed == 1; }));
        ASSERT_TRUE(client->send(get(srv.raw.url())).ok());
        EXPECT_EQ(srv.opened, 2);
    }
    {
        KeepAliveServer srv;
        Options o;
        o.pool_idle_timeout_s = 1;
        auto client = make_client(o);
        ASSERT_TRUE(client->send(get(srv.raw.url())).ok());
        EXPECT_TRUE(eventually([&] { return srv.closed == 1; }));  // closed once idle too long
        ASSERT_TRUE(client->send(get(srv.raw.url())).ok());
        EXPECT_EQ(srv.opened, 2);
    }
}

TEST(HttpPool, ConnectionClosedByTheServerWhileIdle) {
    Served<> s;
    s.svr.set_keep_alive_timeout(1);
    s.svr.Get("/k", [](const httplib::Request&, httplib::Response& res) { res.set_content("k", "text/plain"); });
    s.start();
    auto client = make_client();
    ASSERT_TRUE(client->send(get(s.url("/k"))).ok());
    std::this_thread::sleep_for(2500ms);  // the server drops the idle connection meanwhile
    auto again = client->send(get(s.url("/k")));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->body, "k");
}

TEST(HttpPool, ManyThreadsAtOnce) {
    Served<> s;
    s.svr.Get("/n", [](const httplib::Request&, httplib::Response& res) { res.set_content("n", "text/plain"); });
    s.start();
    auto client = make_client();
    std::atomic<int> good{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 6; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                auto r = client->send(get(s.url("/n")));
                if (r.ok() && r->body == "n") good++;
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(good, 60);
}

TEST(HttpStream, ChunksInOrderAndEarlyStop) {
    Served<> s;
    s.svr.Get("/chunks", [](const httplib::Request&, httplib::Response& res) {
        auto count = std::make_shared<int>(0);
        res.set_chunked_content_provider("application/octet-stream", [count](size_t, httplib::DataSink& sink) {
            if (int i = (*count)++; i < 3) {
                std::string part = "part" + std::to_string(i) + ";";
                sink.write(part.data(), part.size());
            } else {
                sink.done();
            }
            return true;
        });
    });
    s.start();
    auto client = make_client();

    std::vector<std::string> events;
    auto all = client->stream(
        get(s.url("/chunks")),
        [&](const Response& r) {
            events.push_back("headers " + std::to_string(r.status) + " " + r.header("content-type").value_or(""));
            return true;
        },
        [&](std::string_view c) { events.push_back(std::string(c)); return true; });
    ASSERT_TRUE(all.ok()) << all.error();
    EXPECT_TRUE(all->body.empty());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "headers 200 application/octet-stream");
    std::string joined;
    for (size_t i = 1; i < events.size(); ++i) joined += events[i];
    EXPECT_EQ(joined, "part0;part1;part2;");

    int chunks = 0;
    auto early = client->stream(
        get(s.url("/chunks")), [](const Response&) { return true; }, [&](std::string_view) { return ++chunks < 1; });
    EXPECT_TRUE(early.ok());
    EXPECT_EQ(chunks, 1);

    bool chunk_seen = false;
    auto at_headers = client->stream(
        get(s.url("/chunks")), [](const Response&) { return false; }, [&](std::string_view) { return chunk_seen = true; });
    ASSERT_TRUE(at_headers.ok());
    EXPECT_EQ(at_headers->status, 200);
    EXPECT_FALSE(chunk_seen);
}

// Bulk bodies are received on lanes of their own: while every one of them is held inside its
// callback, a backend request is still answered at once, and the bulk bodies then end whole.
TEST(HttpStream, BulkBodiesLeaveTheBackendLaneFree) {
    Served<> s;
    const std::string file(300000, 'b');
    s.svr.Get("/file", [&](const httplib::Request&, httplib::Response& res) { res.set_content(file, "application/octet-stream"); });
    s.svr.Get("/reply", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    s.start();
    auto client = make_client();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    constexpr int kBulk = 6;
    std::atomic<int> held{0};
    std::vector<std::future<std::size_t>> bodies;
    for (int i = 0; i < kBulk; ++i) {
        bodies.push_back(std::async(std::launch::async, [&] {
            std::promise<Result<Response>> done;
            auto got = std::make_shared<std::size_t>(0);
            auto stream = std::make_shared<Stream>();
            stream->bulk = true;
            stream->on_headers = [](const Response&) { return true; };
            stream->on_chunk = [&, got, first = true](std::string_view c) mutable {
                if (std::exchange(first, false)) {
                    ++held;
                    released.wait();  // holds this lane's thread
                }
                *got += c.size();
                return Flow::Go;
            };
            client->start(get(s.url("/file")), stream, [&](Result<Response> r) { done.set_value(std::move(r)); });
            auto r = done.get_future().get();
            return r.ok() ? *got : std::size_t(0);
        }));
    }
    for (int i = 0; i < 500 && held < 4; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(held.load(), 4);  // each stream lane is held
    auto t0 = std::chrono::steady_clock::now();
    auto reply = within(10s, [&] { return client->send(get(s.url("/reply"))); });
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->body, "ok");
    release.set_value();
    for (auto& b : bodies) EXPECT_EQ(b.get(), file.size());
}

TEST(HttpCancel, StopsAStalledTransferAndLeavesOthersAlone) {
    // Accepts and never answers; or answers the headers and then stalls in the body.
    // The first connection gets no answer; later ones are answered.
    std::atomic<int> conns{0};
    RawServer silent([&](int fd, const std::atomic<bool>& stop) {
        bool mute = conns++ == 0;
        while (RawServer::read_request(fd, stop)) {
            if (mute) RawServer::idle(stop);
            else RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nsame");
        }
    });
    RawServer halfway([](int fd, const std::atomic<bool>& stop) {
        RawServer::read_request(fd, stop);
        RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
        RawServer::idle(stop);
    });
    Served<> s;
    s.svr.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    s.start();
    auto client = make_client();

    std::stop_source cancel;
    std::atomic<bool> stalled_returned{false};
    Request stalled = get(silent.url("/wait"));
    stalled.stop = cancel.get_token();
    auto waiting = std::async(std::launch::async, [&] {
        auto r = client->send(stalled);
        stalled_returned = true;
        return r;
    });
    while (silent.accepted() == 0) std::this_thread::sleep_for(5ms);

    // Meanwhile other requests on other threads go through, to the same origin and elsewhere.
    for (int i = 0; i < 3; ++i) {
        auto r = within(60s, [&] { return client->send(get(s.url("/ok"))); });
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->body, "ok");
        auto same = within(60s, [&] { return client->send(get(silent.url("/other"))); });
        ASSERT_TRUE(same.ok()) << same.error();
        EXPECT_EQ(same->body, "same");
    }
    EXPECT_FALSE(stalled_returned);

    cancel.request_stop();
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    auto stopped = waiting.get();
    EXPECT_EQ(stopped.error(), "error sending request for url (" + silent.url("/wait") + ")");
    EXPECT_EQ(stopped.kind(), ErrKind::Cancelled);

    // Cancelled in the middle of the body: the headers came, so it is the body that failed.
    std::stop_source cancel2;
    Request body_stall = get(halfway.url());
    body_stall.stop = cancel2.get_token();
    auto r = within(60s, [&] {
        return client->stream(
            body_stall, [](const Response&) { return true; },
            [&](std::string_view) {
                cancel2.request_stop();
                return true;
            });
    });
    EXPECT_EQ(r.error(), "error decoding response body");
    EXPECT_EQ(r.kind(), ErrKind::Cancelled);

    // A flag already set stops the request before anything is sent.
    EXPECT_EQ(within(60s, [&] { return client->send(body_stall); }).error(),
              "error sending request for url (" + halfway.url() + ")");
}

TEST(HttpText, CharsetsAndByteOrderMarks) {
    struct Case {
        const char* content_type;  // nullptr: no header
        std::string body;
        std::string text;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {nullptr, "h\xC3\xA9llo", "h\xC3\xA9llo"},
        {"text/plain", "a\xFF" "b\xE2\x82", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
        {"text/plain; charset=ISO-8859-1", "\xE9\x80", "\xC3\xA9\xE2\x82\xAC"},
        {"text/plain;charset=\"windows-1252\"", "\x93hi\x94", "\xE2\x80\x9Chi\xE2\x80\x9D"},
        {"text/html; charset=latin1", "caf\xE9", "caf\xC3\xA9"},
        {"text/plain; charset=utf-16le", "h\0i\0"s, "hi"},
        {"text/plain; charset=UTF-16BE", "\0h\0i"s, "hi"},
        {"text/plain; charset=utf-16le", "\x3D\xD8\x00\xDE" "a"s, "\xF0\x9F\x98\x80\xEF\xBF\xBD"},  // pair, odd byte
        {"text/plain; charset=utf-16le", "\x00\xD8" "a\0"s, "\xEF\xBF\xBD" "a"},                    // lone surrogate
        {"text/plain; charset=iso-8859-2", "\xB1", "\xC4\x85"},
        {"text/plain; charset=x-unknown", "\xC3\xA9", "\xC3\xA9"},
        {"text/plain; charset=latin1", "\xEF\xBB\xBF\xC3\xA9", "\xC3\xA9"},   // the BOM decides and goes
        {"text/plain; charset=utf-8", "\xFF\xFEh\0"s, "h"},
        {nullptr, "\xFE\xFF\0h"s, "h"},
    };
    for (const auto& c : cases) {
        Response r;
        if (c.content_type) r.headers.emplace_back("content-type", c.content_type);
        r.body = c.body;
        EXPECT_EQ(decode_text(r, platform::charset_to_utf8), c.text) << (c.content_type ? c.content_type : "(none)");
    }
}

}  // namespace
}  // namespace pw::http

namespace pw::http {
namespace {

// A body past the request's limit fails with its own text, whether the server declares its
// length, sends chunks without end, or compresses; the client stops reading there.
TEST(HttpLimits, BodiesPastTheLimitFailAndTheRestPass) {
    Served<> s;
    s.svr.Get("/sized", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(5000, 'a'), "application/octet-stream");
    });
    auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    s.svr.Get("/endless", [sent](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [sent](size_t, httplib::DataSink& sink) {
            static const std::string block(64 * 1024, 'x');
            if (*sent > (256ull << 20)) return false;  // a bound for the test's own sake
            *sent += block.size();
            return sink.write(block.data(), block.size());
        });
    });
    s.start();
    auto client = make_client();
    auto limited = [&](const std::string& path, std::uint64_t n) {
        Request r = get(s.url(path));
        r.max_body = n;
        return r;
    };
    auto too_large = [&](const std::string& path, std::uint64_t n) {
        return "response body too large for url (" + s.url(path) + "): more than " + std::to_string(n) + " bytes";
    };

    auto fits = client->send(limited("/sized", 5000));
    ASSERT_TRUE(fits.ok()) << fits.error();
    EXPECT_EQ(fits->body.size(), 5000u);
    EXPECT_EQ(client->send(limited("/sized", 4999)).error(), too_large("/sized", 4999));

    auto endless = within(30s, [&] { return client->send(limited("/endless", 1 << 20)); });
    EXPECT_EQ(endless.error(), too_large("/endless", 1 << 20));
    EXPECT_LT(sent->load(), 64ull << 20);  // stopped near the limit, not at the server's end

    // A send without a limit of its own gets the reply limit; a stream has none unless named.
    *sent = 0;
    EXPECT_EQ(within(30s, [&] { return client->send(get(s.url("/endless"))); }).error(),
              too_large("/endless", kMaxReplyBody));
    std::uint64_t streamed = 0;
    Request chunked = limited("/endless", 300000);
    auto st = client->stream(chunked, [](const Response&) { return true; },
                             [&](std::string_view c) { streamed += c.size(); return true; });
    EXPECT_EQ(st.error(), too_large("/endless", 300000));
    EXPECT_LE(streamed, 300000u);
}

// The lane's threads only move bytes: file work in a stream's callback, which the lane runs,
// ends the process with a message (in every build the tests run).
TEST(HttpThreads, FileWorkOnALaneThreadAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto on_lane = [] {
        Served<> s;
        s.svr.Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
        s.start();
        auto client = make_client();
        (void)client->stream(
            get(s.url("/x")), [](const Response&) { return platform::File::open_path("/dev/null").ok(); },
            [](std::string_view) { return true; });
    };
    EXPECT_DEATH(on_lane(), "File::open_path on an I/O lane's thread");
}

// Where each line of a task ran, as seen by `here` (true: where it should be): its start, after
// its own request, after a request of a task it awaits, and after two requests awaited at once.
Task<void> fetched(Client& c, std::string url) {
    auto r = co_await c.fetch(get(url));
    if (!r) throw std::runtime_error(r.error());
}
Task<std::vector<bool>> requests_then_files(Client& c, std::string url, std::function<bool()> here) {
    std::vector<bool> seen{here()};
    auto r = co_await c.fetch(get(url));
    seen.push_back(r.ok() && here() && platform::File::open_path("/dev/null").ok());  // aborts on the lane
    co_await fetched(c, url);
    seen.push_back(here());
    std::vector<Task<void>> both;
    both.push_back(fetched(c, url));
    both.push_back(fetched(c, url));
    co_await when_all(std::move(both));
    seen.push_back(here() && platform::File::open_path("/dev/null").ok());
    co_return seen;
}

// A task awaited by sync_wait goes on on the waiting thread after each real request, whatever
// completed it; one given the runtime as its executor goes on on a worker.
TEST(HttpThreads, ATaskGoesOnWhereItsExecutorSaysAfterARequest) {
    Served<> s;
    s.svr.Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    s.start();
    auto client = make_client();
    const std::vector<bool> everywhere(4, true);
    const auto waiting = std::this_thread::get_id();
    EXPECT_EQ(sync_wait(requests_then_files(*client, s.url("/x"), [&] { return std::this_thread::get_id() == waiting; })),
              everywhere);
    Runtime rt(2);
    auto on_workers = requests_then_files(*client, s.url("/x"), [&] { return rt.on_worker_thread(); });
    on_workers.set_executor(&rt);
    auto seen = sync_wait(std::move(on_workers));
    seen.front() = true;  // its first lines run on the thread that starts it
    EXPECT_EQ(seen, everywhere);
}

}  // namespace
}  // namespace pw::http
