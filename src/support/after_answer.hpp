#pragma once
// A command's outcome with a step to take once that outcome has been answered. A body that must
// do something only after its caller has heard the answer (a download run may not speak before
// its start has been answered) returns one: whoever answers the call takes the step right after
// handing the answer on, for a value and an error alike, and also when the answer reached no
// one. A caller that answers no one takes it as it takes the outcome.

#include "support/json.hpp"
#include "support/result.hpp"

#include <functional>

namespace pw {

struct OutcomeThen {
    Result<JsonText> outcome;
    std::function<void()> after_answer;  // empty: nothing to do
};

}  // namespace pw
