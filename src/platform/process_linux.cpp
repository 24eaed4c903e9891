// Starting the game with posix_spawn and telling whether it still runs. Every started game gets
// a reaper thread that waits for it, so an ended game never lingers as a zombie that the process
// table would still list. A downloaded game gets its run bits here too (make_runnable).
#include "platform/process.hpp"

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

// A descriptor closed when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

class LinuxProcesses final : public ProcessSpawner, public ProcessTable {
public:
    // The run bits follow the read bits: whoever may read the game may start it.
    Status make_runnable(const std::string& folder, const std::string& relative) override {
        Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.fd < 0) return err(os_error_text(errno));
        std::vector<std::string> parts;
        for (std::size_t at = 0; at <= relative.size();) {
            auto slash = relative.find('/', at);
            if (slash == std::string::npos) slash = relative.size();
            parts.push_back(relative.substr(at, slash - at));
            at = slash + 1;
        }
        for (const auto& part : parts)
            if (part.empty() || part == "." || part == "..") return err(os_error_text(EINVAL));
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            // A link on the way is refused (ELOOP), whatever it leads to.
            int next = ::openat(dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                int e = errno;
                struct stat st {};
                if (e == ENOTDIR && ::fstatat(dir.fd, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                    e = ELOOP;
                return err(os_error_text(e));
            }
            ::close(dir.fd);
            dir.fd = next;
        }
        // Without blocking: a FIFO in the game's place opens at once and is then refused.
        Fd file(::openat(dir.fd, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (file.fd < 0) return err(os_error_text(errno));
        struct stat st {};
        if (::fstat(file.fd, &st) != 0) return err(os_error_text(errno));
        if (!S_ISREG(st.st_mode)) return err(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EACCES));
        const mode_t mode = st.st_mode & 07777;
        const mode_t wanted = mode | ((mode & (S_IRUSR | S_IRGRP | S_IROTH)) >> 2);
        if (wanted != mode && ::fchmod(file.fd, wanted) != 0) return err(os_error_text(errno));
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
            return err(os_error_text(rc));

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
        if (rc != 0) return err(os_error_text(rc));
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
