// Starting the game with posix_spawn and telling whether it still runs. Every started game gets
// a reaper thread that waits for it, so an ended game never lingers as a zombie that the process
// table would still list. A downloaded game gets its run bits here too (make_runnable).
#include "platform/process.hpp"

#include "platform/dir.hpp"
#include "platform/os_error.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace pw::platform {

namespace {

struct Children {
    std::mutex m;
    std::map<pid_t, bool> ended;  // pid -> reaped
};

// A pid in /proc that is not a zombie.
bool proc_lists_live(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    if (!in) return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (comm) S ...": the state follows the last ')', since comm may hold anything.
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return true;
    char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

class LinuxProcesses final : public ProcessSpawner, public ProcessTable {
public:
    // The run bits follow the read bits: whoever may read the game may start it.
    Status make_runnable(const std::string& folder, const std::string& relative) override {
        auto dir = Dir::open(folder);
        if (!dir) return std::move(dir).take_error();
        std::vector<std::string> parts;
        for (std::size_t at = 0; at <= relative.size();) {
            auto slash = relative.find('/', at);
            if (slash == std::string::npos) slash = relative.size();
            parts.push_back(relative.substr(at, slash - at));
            at = slash + 1;
        }
        for (const auto& part : parts)
            if (part.empty() || part == "." || part == "..") return os_refusal(EINVAL);
        // What stands at a name that is not what the walk needs, in the system's own terms: a
        // link is refused (ELOOP) whatever it leads to.
        auto refusal = [](const Dir& at, const std::string& name, Err failure) -> Err {
            auto found = at.find(name);
            if (!found) return std::move(found).take_error();
            if (!*found) return os_error(ENOENT);
            switch ((*found)->kind) {
                case FileKind::Link: return os_refusal(ELOOP);
                case FileKind::Directory: return os_refusal(EISDIR);
                case FileKind::Regular: return failure;
                default: return os_refusal(EACCES);
            }
        };
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            auto next = dir->open_dir(parts[i]);
            if (!next) {
                auto found = dir->find(parts[i]);
                if (found && *found && (*found)->kind == FileKind::Link) return os_refusal(ELOOP);
                if (found && *found && (*found)->kind != FileKind::Directory) return os_refusal(ENOTDIR);
                return std::move(next).take_error();
            }
            *dir = std::move(*next);
        }
        // Without blocking: a FIFO in the game's place is refused unopened.
        auto file = dir->open_file(parts.back());
        if (!file) return refusal(*dir, parts.back(), std::move(file).take_error());
        auto info = file->info();
        if (!info) return std::move(info).take_error();
        const std::uint32_t mode = info->permissions;
        const std::uint32_t wanted = mode | ((mode & 0444) >> 2);
        if (wanted != mode) return file->set_permissions(wanted);
        return {};
    }

    Result<std::uint32_t> spawn(const SpawnRequest& req) override {
        posix_spawn_file_actions_t fa;
        posix_spawnattr_t attr;
        posix_spawn_file_actions_init(&fa);
        posix_spawnattr_init(&attr);
        struct Cleanup {
            posix_spawn_file_actions_t* fa;
            posix_spawnattr_t* attr;
            ~Cleanup() {
                posix_spawn_file_actions_destroy(fa);
                posix_spawnattr_destroy(attr);
            }
        } cleanup{&fa, &attr};

        // The game's standard streams go nowhere: it can never block on a full pipe, and it
        // never writes into the launcher's own streams.
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&fa, 3);
        if (int rc = posix_spawn_file_actions_addchdir_np(&fa, req.working_dir.c_str()); rc != 0)
            return os_error(rc);

        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        // Its own session: the game lives on independently of the launcher's terminal.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

        std::vector<std::string> store;
        store.reserve(req.args.size() + 1);
        store.push_back(req.program);
        for (const auto& a : req.args) store.push_back(a);
        std::vector<char*> argv;
        for (auto& s : store) argv.push_back(s.data());
        argv.push_back(nullptr);

        pid_t pid = 0;
        // Hold the table's lock so the reaper cannot record the end before the start.
        std::lock_guard lk(children_->m);
        int rc = posix_spawn(&pid, req.program.c_str(), &fa, &attr, argv.data(), environ);
        if (rc != 0) return os_error(rc);
        children_->ended[pid] = false;
        std::thread([children = children_, pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            std::lock_guard lk2(children->m);
            children->ended[pid] = true;
        }).detach();
        return static_cast<std::uint32_t>(pid);
    }

    bool exists(std::uint32_t pid) override {
        if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
        {
            std::lock_guard lk(children_->m);
            auto it = children_->ended.find(static_cast<pid_t>(pid));
            if (it != children_->ended.end()) return !it->second;
        }
        return proc_lists_live(static_cast<pid_t>(pid));
    }

private:
    std::shared_ptr<Children> children_ = std::make_shared<Children>();
};

LinuxProcesses& processes() {
    // Never destroyed: reaper threads may outlive static destruction.
    static auto* p = new LinuxProcesses();
    return *p;
}

class NoMonitor final : public Display {
public:
    std::optional<MonitorSize> current_monitor_size() override { return std::nullopt; }
};

}  // namespace

ProcessSpawner& system_spawner() { return processes(); }
ProcessTable& system_process_table() { return processes(); }
Display& headless_display() {
    static NoMonitor d;
    return d;
}

}  // namespace pw::platform
