#pragma once
// Starting the game and asking about it afterwards, and the size of the window's monitor.

#include "support/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pw::platform {

struct SpawnRequest {
    std::string program;            // started directly, never through a shell
    std::vector<std::string> args;  // the arguments after the program
    std::string working_dir;
};

class ProcessSpawner {
public:
    virtual ~ProcessSpawner() = default;
    // Starts the program detached from the launcher: its standard streams are not the
    // launcher's, and nothing waits for it or reads its output. Returns its process id.
    virtual Result<std::uint32_t> spawn(const SpawnRequest& req) = 0;

    // Lets the program at `relative` (a path with "/" separators) below `folder` be started where
    // the system needs a mark for that (a downloaded file carries none): only a regular file
    // reached from `folder` without following a link, and only when it lacks the mark, so a
    // file already marked is not touched. Fails with the reason when the file is not such a
    // file. Systems without such a mark need nothing.
    virtual Status make_runnable(const std::string& folder, const std::string& relative) { return {}; }
};

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Whether a process with this id exists right now (one that has ended does not, even when it
    // was started by this launcher).
    virtual bool exists(std::uint32_t pid) = 0;
};

struct MonitorSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class Display {
public:
    virtual ~Display() = default;
    // Physical pixel size of the monitor the main window is on; none when it cannot be told.
    virtual std::optional<MonitorSize> current_monitor_size() = 0;
};

// The platform's forms: a spawner and process table that know about each other (a started game
// is reaped when it ends), and a display that knows no monitor (headless; the window layer
// replaces it).
ProcessSpawner& system_spawner();
ProcessTable& system_process_table();
Display& headless_display();

// What command bodies reach through the App.
struct Services {
    ProcessSpawner* spawner = &system_spawner();
    ProcessTable* processes = &system_process_table();
    Display* display = &headless_display();
};

}  // namespace pw::platform
