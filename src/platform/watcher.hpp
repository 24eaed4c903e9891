#pragma once
// A recursive file-system watcher with its own thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace pw::platform {

enum class WatchKind { Create, Modify, Metadata, Remove, MoveFrom, MoveTo, Overflow, Error };

struct WatchEvent {
    WatchKind kind;
    std::vector<std::string> paths;  // absolute paths the event concerns
    std::string error;               // for Error
};

class Watcher {
public:
    virtual ~Watcher() = default;
    // Stops watching; events already queued are handled first, then the thread is joined.
    virtual void stop() = 0;
};

using WatchCallback = std::function<void(const WatchEvent&)>;

// Watches `root` and every folder below it (new folders as they appear). The callback runs on the
// watcher's own thread, one event at a time.
Result<std::unique_ptr<Watcher>> watch_recursive(const std::string& root, WatchCallback cb);

}  // namespace pw::platform
