#pragma once
// The state of the process's downloads, registered at setup and shared by every run: the stop of
// the latest run and the turns of the runs.

#include "support/guarded.hpp"
#include "support/stop.hpp"
#include "support/task.hpp"

#include <coroutine>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace pw {

// The download runs of the process in the order they were started, and their turns: a run goes
// once its start has been answered (open) and every older run has ended, so two runs never write
// the same ".part" or destination file. A new run stops every older one as superseded (one the
// player cancelled stays cancelled and ends as cancelled). No lock is held while a stop runs its
// callbacks.
class DownloadTurns {
public:
    using Id = std::uint64_t;
    // A run joins the line, not open yet; `supersede` stops it for a newer run. Every older run
    // is stopped that way before this returns.
    Id enter(StopSource stop, std::function<void()> supersede);
    // The run's start has been answered: it may go once it is the oldest.
    void open(Id run);
    // co_await turn(run): true once the run is the oldest left and open; false once it is
    // stopped first. The awaiting task is parked meanwhile, holding no thread.
    Task<bool> turn(Id run);
    // The run has ended (or never began): the next one may go.
    void leave(Id run);

private:
    struct Run {
        Id id;
        StopSource stop;
        std::function<void()> supersede;
        bool open = false;
    };
    struct Park;
    // A change of the line, or a stop: every parked run looks again.
    void poke();

    std::mutex m_;
    std::vector<Run> runs_;
    Id next_ = 1;
    std::uint64_t changes_ = 0;
    std::vector<std::pair<std::coroutine_handle<>, Executor*>> parked_;
};

// The downloads: the stop of the most recently started run (cancel_download stops that run and
// empties the slot), and the turns of the runs.
struct DownloadState {
    Guarded<std::optional<StopSource>> slot;
    DownloadTurns turns;
};

}  // namespace pw
