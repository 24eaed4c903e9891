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
// it, or the one it was started with). Whatever completes a wait (the lane's thread, a pool
// thread, the timer) hands the resumption to that executor, so a long continuation never holds
// up the lane; without one, or when the executor cannot take it, the task goes on right there.
//
// Rules for task bodies (the compiler's coroutine support is young): take parameters by value,
// or by reference only when the caller keeps the referenced values alive until the task ends
// (the dispatcher does for a command's arguments); keep co_await out of larger expressions that
// hold temporaries (`auto r = co_await x;`).

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace pw {

// Runs a function later on some other thread; false when it cannot (the caller then runs it).
class Executor {
public:
    virtual bool post(std::function<void()> f) = 0;

protected:
    ~Executor() = default;
};

// Resumes a coroutine through an executor, or at once.
inline void resume_on(Executor* ex, std::coroutine_handle<> h) {
    if (ex) {
        try {
            if (ex->post([h] { h.resume(); })) return;
        } catch (...) {
        }
    }
    h.resume();
}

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
    // on whichever thread ends it. The task keeps itself alive until then.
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
    detail::run_detached(ex, std::move(t), std::move(done));
}

// Runs a task to its end on the calling thread's behalf and returns its value (tests, and
// callers that have a thread to spare). Its waits resume wherever they complete.
template <class T>
T sync_wait(Task<T> t) {
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    std::exception_ptr failed;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> out;
    auto finish = [&] {
        std::lock_guard lk(m);
        finished = true;
        cv.notify_all();
    };
    if constexpr (std::is_void_v<T>) {
        Task<T>::start(std::move(t), [&](std::exception_ptr e) {
            failed = e;
            finish();
        });
    } else {
        Task<T>::start(std::move(t), [&](std::optional<T> v, std::exception_ptr e) {
            out = std::move(v);
            failed = e;
            finish();
        });
    }
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return finished; });
    if (failed) std::rethrow_exception(failed);
    if constexpr (!std::is_void_v<T>) return std::move(*out);
}

// An already finished task (for a body that needs no wait).
template <class T>
Task<T> ready(T value) {
    co_return value;
}

}  // namespace pw
