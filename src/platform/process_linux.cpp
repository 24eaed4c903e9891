// Starting the game and telling whether it still runs. Every started game gets
// a reaper thread that waits for it, so an ended game never lingers as a zombie that the process
// table would still list. A downloaded game gets its run bits here too (make_runnable).
#include "platform/process.hpp"

#include "platform/dir.hpp"
#include "platform/os_error.hpp"
#include "platform/posix_fd.hpp"
#include "support/lane_thread.hpp"
#include "support/thread_start.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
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
    refuse_on_lane_thread("ProcessTable::exists");
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    if (!in) return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (comm) S ...": the state follows the last ')', since comm may hold anything.
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return true;
    char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

// The child's side of spawn(): its own session, default signals, no streams of the launcher's
// (the game can never block on a full pipe, nor write into the launcher's streams), no other
// descriptor, the working folder, the limits the launcher found at its start, then the program.
// Only calls that are safe after a fork; a failure is told through `report` by its errno.
[[noreturn]] void start_child(const char* working_dir, char* const* argv, int report) {
    auto fail = [report] {
        const int e = errno;
        (void)!::write(report, &e, sizeof e);
        ::_exit(127);
    };
    ::setsid();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) (void)::sigaction(sig, &dfl, nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) fail();
    for (int fd = 0; fd < 3; ++fd)
        if (::dup2(null, fd) < 0) fail();
    // Every other descriptor goes; the report pipe stays until the exec closes it.
    if (report > 3 && ::close_range(3, static_cast<unsigned>(report) - 1, 0) != 0) fail();
    if (::close_range(static_cast<unsigned>(report) + 1, ~0u, 0) != 0) fail();
    if (::chdir(working_dir) != 0) fail();
    posix::restore_start_limits();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv, environ);
    fail();
    ::_exit(127);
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
        // Everything the child needs is made before the fork: after it, in a process with other
        // threads, only calls that are safe there.
        std::vector<std::string> store;
        store.reserve(req.args.size() + 1);
        store.push_back(req.program);
        for (const auto& a : req.args) store.push_back(a);
        std::vector<char*> argv;
        for (auto& s : store) argv.push_back(s.data());
        argv.push_back(nullptr);

        // The child tells why its start failed through this pipe, which its exec closes.
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return os_error(errno);
        // Above the standard streams, which the child sets anew.
        for (int& fd : report) {
            if (fd > 2) continue;
            const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            const int e = errno;
            ::close(fd);
            fd = moved;
            if (fd < 0) {
                for (int other : report)
                    if (other > 2) ::close(other);
                return os_error(e);
            }
        }

        sigset_t all, was;
        sigfillset(&all);
        // No handler of this process runs in the child before its signals are reset.
        pthread_sigmask(SIG_SETMASK, &all, &was);
        // Hold the table's lock so the reaper cannot record the end before the start.
        std::unique_lock lk(children_->m);
        const pid_t pid = ::fork();
        if (pid == 0) start_child(req.working_dir.c_str(), argv.data(), report[1]);
        const int fork_error = errno;
        pthread_sigmask(SIG_SETMASK, &was, nullptr);
        ::close(report[1]);
        if (pid < 0) {
            ::close(report[0]);
            return os_error(fork_error);
        }
        int child_error = 0;
        ssize_t n;
        while ((n = ::read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
        }
        ::close(report[0]);
        if (n > 0) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            return os_error(child_error);
        }
        children_->ended[pid] = false;
        std::thread reaper = try_start_thread([children = children_, pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            std::lock_guard lk2(children->m);
            children->ended[pid] = true;
        });
        if (reaper.joinable())
            reaper.detach();
        else
            children_->ended.erase(pid);  // without a reaper the table asks /proc, which tells an ended game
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
