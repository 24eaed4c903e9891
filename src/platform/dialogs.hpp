#pragma once
// Native dialogs of the page: message, yes/no and OK/cancel questions, file and folder pickers.

#include "support/json.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pw::platform {

struct DialogRequest {
    std::string op;                   // "message", "ask", "confirm", "open", "save"
    std::optional<std::string> kind;  // "info", "warning", "error", or none
    std::optional<std::string> title;
    std::string message;
    std::optional<std::string> ok_label, cancel_label;
    bool directory = false, multiple = false;
    std::optional<std::string> default_path;
};

// message: null; ask and confirm: true or false; open: a path, a list of paths or null;
// save: a path or null.
using DialogAnswer = std::function<void(Json)>;

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Shows the dialog without blocking; the answer comes later, on the same thread.
    virtual void show(const DialogRequest& request, DialogAnswer answer) = 0;
};

// The answer a dismissed dialog gives.
Json dismissed_answer(const std::string& op);

// A dialog back-end for tests: shows nothing; appends each call as one JSON line to `log_path`
// ({"op","kind","title","message","answer"}) and answers with the next line of `script_path`
// (line N answers the N-th dialog; the file is read again at every call), or as dismissed when
// the script has no line for it.
std::unique_ptr<Dialogs> scripted_dialogs(std::string script_path, std::string log_path);

}  // namespace pw::platform
