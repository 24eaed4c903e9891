#pragma once
// A download started by a test, which answers no one: the run's turn opens as soon as the start
// has its outcome, as it opens right after the answer for the page.
#include "files/download.hpp"

namespace pw::files {

inline Task<Result<JsonText>> answered(Task<OutcomeThen> start) {
    auto started = co_await std::move(start);
    if (started.after_answer) started.after_answer();
    co_return std::move(started.outcome);
}

template <class... A>
Task<Result<JsonText>> start_download_answered(A&&... a) {
    return answered(start_download(std::forward<A>(a)...));
}

}  // namespace pw::files
