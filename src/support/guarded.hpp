#pragma once
// A value behind a plain mutual-exclusion lock that remembers when a holder ended abnormally
// (an exception escaped while the lock was held). Callers decide what a poisoned lock means.

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace pw {

template <class T>
class Guarded {
public:
    class Lock {
    public:
        Lock(Guarded& g) : g_(&g), lk_(g.m_), unwinding_(std::uncaught_exceptions()) {}
        Lock(Lock&&) = default;
        ~Lock() {
            if (g_ && lk_.owns_lock() && std::uncaught_exceptions() > unwinding_) g_->poisoned_ = true;
        }
        bool poisoned() const { return g_->poisoned_; }
        T& operator*() { return g_->value_; }
        T* operator->() { return &g_->value_; }
        // Marks the lock poisoned on purpose (tests, and holders that give up half-way).
        void poison() { g_->poisoned_ = true; }

    private:
        Guarded* g_;
        std::unique_lock<std::mutex> lk_;
        int unwinding_;
    };

    Guarded() = default;
    explicit Guarded(T v) : value_(std::move(v)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Takes the lock whether or not it is poisoned; check `poisoned()` on the guard.
    Lock lock() { return Lock(*this); }

    // Takes the lock only when it is not poisoned.
    std::optional<Lock> lock_clean() {
        Lock l(*this);
        if (l.poisoned()) return std::nullopt;
        return std::optional<Lock>(std::move(l));
    }

    bool poisoned() const { return poisoned_; }

private:
    std::mutex m_;
    T value_{};
    bool poisoned_ = false;
};

}  // namespace pw
