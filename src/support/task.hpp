#pragma once
// Tasks: C++20 coroutines for work that waits (a request on the I/O lane, a job on the blocking
// pool, a timer) without holding a thread while it waits.
//
//   Task<Result<Json>> fetch_reply(...) { auto r = co_await client.fetch(req); ...; co_return ...; }
//
// A Task is lazy: nothing of its body runs until it is awaited or started. It is awaited once,
// by one coroutine. An exception escaping the body reaches the awaiter.
//
// Where a resumed task goes on: each task carries an Executor (the one of the task that awaits
// it, or the one it was started with; the dispatcher and the runtime start theirs with the
// runtime, sync_wait with the waiting thread). Whatever completes a wait (the lane's thread, a
// pool thread, the timer) hands the resumption to that executor, so a task body never runs on a
// lane or the timer. A task is never started without an executor (start() ends the process).
//
// The waits of a task: co_await another Task; co_await when_all(tasks); the lane's fetch
// (support/http.hpp); the runtime's on_blocking(f) and sleep(d, stop) (core/runtime.hpp).
//
// Rules for task bodies (the compiler's coroutine support is young): take parameters by value,
// or by reference only when the caller keeps the referenced values alive until the task ends
// (the dispatcher does for a command's arguments); keep co_await out of larger expressions that
// hold temporaries (`auto r = co_await x;`).

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace pw {

// Runs a function later on some other thread; false when it cannot.
class Executor {
public:
    virtual bool post(std::function<void()> f) = 0;

protected:
    ~Executor() = default;
};

// Resumes a coroutine through its executor; where it refuses (neither the runtime nor
// sync_wait's ever does), at once.
inline void resume_on(Executor* ex, std::coroutine_handle<> h) {
    if (ex && ex->post([h] { h.resume(); })) return;
    h.resume();
}

// The executor a suspended coroutine goes on through (null for a coroutine that has none).
template <class P>
Executor* executor_of(std::coroutine_handle<P> h) {
    if constexpr (requires { h.promise().executor; })
        return h.promise().executor;
    else
        return nullptr;
}

// One task parked until another thread has more for it, holding no thread meanwhile. The
// condition lives under the caller's mutex; the waking side changes it under that mutex, takes
// the parked task there and wakes it once the mutex is let go. The task goes on through its
// executor, never on the waking thread (a lane, a pool thread):
//
//   co_await spot.until(m, [&] { return ready; });                                 // the task
//   Parked::Woken w; { std::lock_guard lk(m); ready = true; w = spot.take(); } w.go();  // the waker
//
// The one exception is go_here(), for a waker on the blocking pool whose step the task's next
// lines only continue (see where it is used).
//
// The task goes on at the next wake whether or not the condition holds then: a waker that may
// wake it for less makes the task look again in a loop.
class Parked {
public:
    struct Woken {
        std::coroutine_handle<> h;
        Executor* on = nullptr;
        void go() const {
            if (h) resume_on(on, h);
        }
        // The task goes on here, on the waking thread, up to its next wait; its later waits go
        // on through its executor again. Only for a pool thread whose job the task's next
        // lines merely continue, none of which blocks (a task never does).
        void go_here() const {
            if (h) h.resume();
        }
    };
    // The parked task, if any; `m` held.
    Woken take() { return {std::exchange(h_, {}), std::exchange(on_, nullptr)}; }

    template <class Pred>
    struct Until {
        Parked& spot;
        std::mutex& m;
        Pred pred;
        bool await_ready() {
            std::lock_guard lk(m);
            return pred();
        }
        template <class P>
        bool await_suspend(std::coroutine_handle<P> h) {
            std::lock_guard lk(m);
            if (pred()) return false;
            spot.h_ = h;
            spot.on_ = executor_of(h);
            return true;
        }
        void await_resume() const noexcept {}
    };
    // Goes on at once when `pred` holds (under `m`), else at the next wake.
    template <class Pred>
    Until<Pred> until(std::mutex& m, Pred pred) {
        return Until<Pred>{*this, m, std::move(pred)};
    }

private:
    std::coroutine_handle<> h_;
    Executor* on_ = nullptr;
};

template <class T>
class Task;

namespace detail {

struct PromiseBase {
    std::coroutine_handle<> continuation;
    Executor* executor = nullptr;
    std::exception_ptr error;

    std::suspend_always initial_suspend() noexcept { return {}; }
    struct Final {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            auto c = h.promise().continuation;
            return c ? c : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    Final final_suspend() noexcept { return {}; }
    void unhandled_exception() { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object();
    template <class U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
    T take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object();
    void return_void() {}
    void take() {
        if (error) std::rethrow_exception(error);
    }
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle h) : h_(h) {}
    Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    Task& operator=(Task&& o) noexcept {
        if (this != &o) {
            if (h_) h_.destroy();
            h_ = std::exchange(o.h_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (h_) h_.destroy();
    }

    bool valid() const { return static_cast<bool>(h_); }
    // Where this task goes on after its waits when nothing awaits it (see start()).
    void set_executor(Executor* ex) { h_.promise().executor = ex; }
    Executor* executor() const { return h_.promise().executor; }

    struct Awaiter {
        Handle h;
        bool await_ready() const noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
            h.promise().continuation = parent;
            h.promise().executor = parent.promise().executor;
            return h;
        }
        T await_resume() { return h.promise().take(); }
    };
    Awaiter operator co_await() && noexcept { return Awaiter{h_}; }

    // Runs the task without an awaiter; `done` gets its value (or its exception) once it ends,
    // on whichever thread ends it. The task keeps itself alive until then. Its executor must be
    // set: without one, its body would go on wherever its waits complete, a lane or the timer,
    // and the process ends instead.
    template <class Done>
    static void start(Task t, Done done);

private:
    Handle h_;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// A coroutine that starts at once and frees itself at its end.
struct Detached {
    struct promise_type {
        Executor* executor = nullptr;
        template <class... A>
        explicit promise_type(Executor* ex, A&&...) : executor(ex) {}
        Detached get_return_object() { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
};

// The executor is the first parameter so that the promise takes it and hands it to `t`.
template <class T, class Done>
Detached run_detached(Executor*, Task<T> t, Done done) {
    std::exception_ptr failed;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await std::move(t);
        } catch (...) {
            failed = std::current_exception();
        }
        done(failed);
    } else {
        std::optional<T> value;
        try {
            value.emplace(co_await std::move(t));
        } catch (...) {
            failed = std::current_exception();
        }
        done(std::move(value), failed);
    }
}

}  // namespace detail

// `done(value, exception)` (for Task<void>: `done(exception)`); exactly one of the two is set.
template <class T>
template <class Done>
void Task<T>::start(Task t, Done done) {
    Executor* ex = t.valid() ? t.h_.promise().executor : nullptr;
    if (!ex) {
        std::fprintf(stderr, "pellwick: a task was started without an executor\n");
        std::abort();
    }
    detail::run_detached(ex, std::move(t), std::move(done));
}

// co_await when_all(tasks): starts every task at once (each goes on through the awaiting task's
// executor after its waits) and goes on, through that executor, once all have ended; the first
// exception of one reaches the awaiter. No thread is held while they run.
class WhenAll {
public:
    explicit WhenAll(std::vector<Task<void>> tasks) : st_(std::make_shared<State>()) { st_->tasks = std::move(tasks); }
    bool await_ready() const noexcept { return st_->tasks.empty(); }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> h) {
        auto st = st_;
        st->h = h;
        st->ex = h.promise().executor;
        st->left = st->tasks.size() + 1;  // one more until every task has started
        for (auto& t : st->tasks) {
            t.set_executor(st->ex);
            Task<void>::start(std::move(t), [st](std::exception_ptr e) {
                if (e) {
                    std::lock_guard lk(st->m);
                    if (!st->failed) st->failed = e;
                }
                if (st->left.fetch_sub(1) == 1) resume_on(st->ex, st->h);
            });
        }
        return st->left.fetch_sub(1) != 1;  // all ended already: go on at once
    }
    void await_resume() {
        std::lock_guard lk(st_->m);
        if (st_->failed) std::rethrow_exception(st_->failed);
    }

private:
    struct State {
        std::vector<Task<void>> tasks;
        Executor* ex = nullptr;
        std::coroutine_handle<> h;
        std::atomic<std::size_t> left{0};
        std::mutex m;
        std::exception_ptr failed;
    };
    std::shared_ptr<State> st_;
};
inline WhenAll when_all(std::vector<Task<void>> tasks) { return WhenAll(std::move(tasks)); }

namespace detail {

// The calling thread's own executor, for sync_wait: the resumptions posted to it run on that
// thread, one after another, until the task ends.
class WaitingThread final : public Executor {
public:
    // Both notify under the lock: once the task has ended the waiting thread returns and this
    // executor is gone, while the thread that posted or finished may still be in its call.
    bool post(std::function<void()> f) override {
        std::lock_guard lk(m_);
        q_.push_back(std::move(f));
        cv_.notify_one();
        return true;
    }
    void finish() {
        std::lock_guard lk(m_);
        done_ = true;
        cv_.notify_one();
    }
    // Runs what is posted until finish(), and what was posted before it.
    void run() {
        for (;;) {
            std::function<void()> f;
            {
                std::unique_lock lk(m_);
                cv_.wait(lk, [&] { return done_ || !q_.empty(); });
                if (q_.empty()) return;
                f = std::move(q_.front());
                q_.pop_front();
            }
            f();
        }
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> q_;
    bool done_ = false;
};

}  // namespace detail

// Runs a task to its end and returns its value (tests, and callers that have a thread to
// spare). A task with no executor runs on the calling thread: whatever completes one of its
// waits (a lane, a pool thread, the timer) hands the resumption back to this thread, which runs
// it. A task given an executor (set_executor) goes on through it while this thread waits.
template <class T>
T sync_wait(Task<T> t) {
    detail::WaitingThread here;
    std::exception_ptr failed;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> out;
    if (t.valid() && !t.executor()) t.set_executor(&here);
    if constexpr (std::is_void_v<T>) {
        Task<T>::start(std::move(t), [&](std::exception_ptr e) {
            failed = e;
            here.finish();
        });
    } else {
        Task<T>::start(std::move(t), [&](std::optional<T> v, std::exception_ptr e) {
            out = std::move(v);
            failed = e;
            here.finish();
        });
    }
    here.run();
    if (failed) std::rethrow_exception(failed);
    if constexpr (!std::is_void_v<T>) return std::move(*out);
}

// An already finished task (for a body that needs no wait).
template <class T>
Task<T> ready(T value) {
    co_return value;
}

}  // namespace pw
