#pragma once
// A recursive file-system watcher with its own thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace pw::platform {

// Create: a file or folder appeared. Modify: its content changed. Metadata: its attributes
// changed. Remove: it was deleted. MoveFrom / MoveTo: it was renamed or moved out of / into the
// watched tree (a move inside the tree gives both). Overflow: notifications were lost. Error:
// the watcher failed (see `error`).
enum class WatchKind { Create, Modify, Metadata, Remove, MoveFrom, MoveTo, Overflow, Error };

struct WatchEvent {
    WatchKind kind;
    std::vector<std::string> paths;  // absolute paths the event concerns
    std::string error;               // for Error
};

class Watcher {
public:
    // Releasing a watcher stops it (see stop()).
    virtual ~Watcher() = default;
    // Stops watching `root` (the folder given at creation); the thread keeps running until stop().
    virtual Status unwatch(const std::string& root) = 0;
    // Stops the watcher: events already queued are handled first, then the thread is joined.
    // Safe to call more than once. Never call it from inside the callback.
    virtual void stop() = 0;
};

using WatchCallback = std::function<void(const WatchEvent&)>;

// Watches `root` and every folder below it (new folders as they appear; what a new or moved-in
// folder already holds is reported as created). The callback runs on the watcher's own thread,
// one event at a time.
Result<std::unique_ptr<Watcher>> watch_recursive(const std::string& root, WatchCallback cb);

}  // namespace pw::platform
