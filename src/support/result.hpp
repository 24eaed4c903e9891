#pragma once
// A value or an error. An error carries the exact text the bridge sends (texts cross it
// unchanged), a kind for the code to branch on, and, where there is one, the system's own text
// behind it as its cause. Code that tells errors apart branches on the kind, not on the text.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace pw {

enum class ErrKind {
    Other,       // no finer kind given (an error made from a text alone)
    Transport,   // no reply: connecting, sending, waiting for the headers, redirects
    HttpStatus,  // a reply whose status the caller does not accept (Err::status holds it)
    Decode,      // a reply whose body broke off or could not be read as what was asked for
    TooLarge,    // a body past its limit
    Cancelled,   // stopped by the player
    Superseded,  // stopped because newer work replaced it
    Io,          // the file system or another system call failed
    NotFound,    // a file or folder that is not there
    Refused,     // input that is not accepted (a path outside its folder, a link, a special file)
    Lock,        // a lock that is poisoned
    BadArgs,     // arguments that cannot be used (a bad URL, a bad version name)
};

// The kind's name, for diagnostics (never a text the bridge sends).
constexpr std::string_view to_string(ErrKind k) {
    switch (k) {
        case ErrKind::Other: return "other";
        case ErrKind::Transport: return "transport";
        case ErrKind::HttpStatus: return "http status";
        case ErrKind::Decode: return "decode";
        case ErrKind::TooLarge: return "too large";
        case ErrKind::Cancelled: return "cancelled";
        case ErrKind::Superseded: return "superseded";
        case ErrKind::Io: return "i/o";
        case ErrKind::NotFound: return "not found";
        case ErrKind::Refused: return "refused";
        case ErrKind::Lock: return "lock";
        case ErrKind::BadArgs: return "bad arguments";
    }
    return "other";
}

struct Err {
    Err() = default;
    explicit Err(std::string t, ErrKind k = ErrKind::Other) : text(std::move(t)), kind(k) {}

    std::string text;
    ErrKind kind = ErrKind::Other;
    long status = 0;    // ErrKind::HttpStatus: the reply's status
    std::string cause;  // the system's own text behind the error, when there is one and the text omits it

    // The same error with `prefix` before its text.
    Err prefixed(std::string_view prefix) && {
        text.insert(0, prefix);
        return std::move(*this);
    }
};

inline Err err(std::string text) { return Err{std::move(text)}; }
inline Err err(ErrKind kind, std::string text) { return Err{std::move(text), kind}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Err e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { return std::get<1>(v_).text; }
    ErrKind kind() const { return std::get<1>(v_).kind; }
    const Err& err() const { return std::get<1>(v_); }
    Err take_error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Err> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Err e) : ok_(false), error_(std::move(e)) {}
    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const std::string& error() const { return error_.text; }
    ErrKind kind() const { return error_.kind; }
    const Err& err() const { return error_; }
    Err take_error() && { return std::move(error_); }

private:
    bool ok_ = true;
    Err error_;
};

using Status = Result<void>;

}  // namespace pw
