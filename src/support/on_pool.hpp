#pragma once
// A wait on a pool of threads for blocking work: the runtime's on_blocking (core/runtime.hpp),
// and the same wait for code below the runtime (platform/), which is handed the runtime's pool
// as a function that posts a job to it.

#include "support/task.hpp"

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace pw {

// Hands a job to one of the pool's threads; false (the job dropped) when the pool has none.
using BlockingPost = std::function<bool(std::function<void()>)>;

// What a task that needed a thread the system refused gets.
struct NoThread : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// co_await on_pool(post, f): f runs on a thread of the pool behind `post`, then the task goes on
// through its executor (or `fallback`, for a task without one) with f's value; an exception of f
// reaches the task. When `post` refuses, the task fails with NoThread and f does not run.
template <class F>
struct OnPool {
    using R = std::invoke_result_t<F&>;
    BlockingPost post;
    Executor* fallback;
    F f;
    std::conditional_t<std::is_void_v<R>, std::optional<bool>, std::optional<R>> out{};
    std::exception_ptr failed{};

    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) {
        Executor* back = executor_of(h);
        if (!back) back = fallback;
        const bool posted = post && post([this, h, back] {
            try {
                if constexpr (std::is_void_v<R>) {
                    f();
                    out.emplace(true);
                } else {
                    out.emplace(f());
                }
            } catch (...) {
                failed = std::current_exception();
            }
            resume_on(back, h);
        });
        if (!posted) throw NoThread("no thread of the blocking pool is available");
    }
    R await_resume() {
        if (failed) std::rethrow_exception(failed);
        if constexpr (!std::is_void_v<R>) return std::move(*out);
    }
};
template <class F>
OnPool<F> on_pool(BlockingPost post, F f) {
    return OnPool<F>{std::move(post), nullptr, std::move(f)};
}

}  // namespace pw
