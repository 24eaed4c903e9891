#pragma once
// An I/O lane: one thread driving one libcurl multi handle for the requests of one room (or one
// share of the game files' bodies). Requests, stops and resumes reach the lane through its inbox
// (any thread); all libcurl calls and every callback of a request happen on the lane's thread.
// The lane opens at most `max_connections` sockets; libcurl keeps the requests beyond them
// queued, without a socket, until one of its connections ends.

#include "support/http_internal.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace pw::http::detail {

struct Transfer;

class Lane {
public:
    using Done = std::function<void(Result<Response>)>;

    // `name` says whose requests wait here, in the cause of a refusal ("the backend").
    Lane(const Options& opts, long max_connections, std::string name);
    ~Lane();
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    static Status init_global();
    // Makes the multi handle and starts the thread (a thread that cannot be started now is
    // tried again by the next request).
    Status setup();

    // Starts a request. A request that ends at once (a URL that does not parse, no thread for
    // the lane, the lane full) yields its result here and `done` is never called; otherwise
    // `done` is called exactly once, on the lane's thread.
    std::optional<Result<Response>> start(Request req, std::shared_ptr<Stream> stream, Done done);

    // start() in three steps, for a caller that chooses the lane once the request is parsed and
    // counts it in under a lock of its own: prepare() parses and checks the request (on no
    // lane); admit() counts it in on this lane (or refuses it); send() hands it to the lane's
    // thread. A refusal of either later step ends the request as start() would.
    struct TransferDelete {
        void operator()(Transfer* t) const;
    };
    struct Prepared {
        std::unique_ptr<Transfer, TransferDelete> t;
    };
    static std::variant<Result<Response>, Prepared> prepare(Request req, std::shared_ptr<Stream> stream, Done done);
    std::optional<Result<Response>> admit(const Prepared& p);
    std::optional<Result<Response>> send(Prepared p);

    // True when the lane's thread runs (one that could not start is tried again here).
    bool running() { return ensure_thread(); }
    bool on_lane_thread() const { return std::this_thread::get_id() == thread_id_.load(); }
    std::size_t in_flight() const { return in_flight_.load(); }

    // What other threads hand the lane; outlives the lane for callbacks still held elsewhere.
    struct Inbox;

private:
    bool ensure_thread();
    void loop();
    bool take_inbox();  // true: the lane is to end
    void add(Transfer* t);
    void finish(Transfer* t, CURLcode rc);
    void complete(Transfer* t, Result<Response> r);
    void abort(std::uint64_t id);
    void unpause(std::uint64_t id);
    void expire_idle_connections();
    void configure_multi(CURLM* m) const;
    Status configure(Transfer& t);

    const Options opts_;
    const long max_connections_;
    const std::string name_;
    std::shared_ptr<Inbox> inbox_;
    MultiPtr multi_;
    SharePtr share_;
    std::mutex thread_m_;
    std::thread thread_;
    std::atomic<std::thread::id> thread_id_{};
    std::atomic<std::size_t> in_flight_{0};
    std::atomic<std::uint64_t> next_id_{1};
    // Lane thread only:
    std::map<std::uint64_t, Transfer*> live_;
    std::vector<EasyPtr> spare_;
    std::chrono::steady_clock::time_point last_busy_;
    bool connections_cached_ = false;
};

}  // namespace pw::http::detail
