// The recursive watcher on inotify: one watch per folder, new folders added as they appear, a
// thread that reads the notifications and calls the callback, and an eventfd to stop it.
#include "platform/watcher.hpp"

#include "platform/os_error.hpp"
#include "support/lane_thread.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace pw::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

std::string trim_trailing_slashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

class InotifyWatcher final : public Watcher {
public:
    InotifyWatcher(int fd, int stop_fd, std::string root, WatchCallback cb)
        : fd_(fd), stop_fd_(stop_fd), root_(std::move(root)), cb_(std::move(cb)) {}

    ~InotifyWatcher() override {
        stop();
        ::close(fd_);
        ::close(stop_fd_);
    }

    // Adds the root's watches; called once before the thread starts.
    Status start() {
        std::lock_guard lk(m_);
        // The root itself may be reached through a link; folders below it are not followed.
        int wd = inotify_add_watch(fd_, root_.c_str(), kMask & ~IN_DONT_FOLLOW);
        if (wd < 0) return os_error(errno).prefixed("Failed to watch " + root_ + ": ");
        wd_path_[wd] = root_;
        root_wd_ = wd;
        if (auto st = add_below(root_, nullptr); !st) return st;
        thread_ = std::thread([this] { run(); });
        return {};
    }

    Status unwatch(const std::string& root) override {
        std::lock_guard lk(m_);
        if (trim_trailing_slashes(root) != root_ || !watching_)
            return err(ErrKind::BadArgs, "Path is not watched: " + root);
        // The folders stay known until the kernel confirms each removal, so notifications
        // queued before this call still name their paths.
        for (const auto& [wd, path] : wd_path_) inotify_rm_watch(fd_, wd);
        watching_ = false;
        return {};
    }

    void stop() override {
        std::lock_guard lk(stop_m_);
        if (!thread_.joinable()) return;
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stop_fd_, &one, sizeof one);
        thread_.join();
    }

private:
    // Watches every folder below `dir`. With `found` set, also collects what is there (a folder
    // that appeared while running may already hold files whose creation nobody saw).
    Status add_below(const std::string& dir, std::vector<std::string>* found) {
        std::error_code ec;
        fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        if (ec) return {};  // gone again, or unreadable: nothing to add
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::string path = it->path().string();
            if (found) found->push_back(path);
            std::error_code sec;
            if (!it->is_directory(sec) || it->is_symlink(sec)) continue;
            int wd = inotify_add_watch(fd_, path.c_str(), kMask);
            if (wd < 0) {
                if (errno == ENOENT || errno == ENOTDIR) continue;
                return os_error(errno).prefixed("Failed to watch " + path + ": ");
            }
            wd_path_[wd] = path;
            if (auto st = add_below(path, found); !st) return st;
        }
        return {};
    }

    void forget_below(const std::string& dir) {
        for (auto it = wd_path_.begin(); it != wd_path_.end();) {
            const std::string& p = it->second;
            if (p == dir || (p.size() > dir.size() && p.compare(0, dir.size(), dir) == 0 && p[dir.size()] == '/')) {
                inotify_rm_watch(fd_, it->first);
                it = wd_path_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void emit(WatchKind kind, std::string path) {
        WatchEvent ev{kind, {std::move(path)}, {}};
        try {
            cb_(ev);
        } catch (...) {
            // The callback's failure ends nothing but its own event.
        }
    }

    void emit_error(WatchKind kind, std::string text) {
        WatchEvent ev{kind, {}, std::move(text)};
        try {
            cb_(ev);
        } catch (...) {
        }
    }

    void handle(const inotify_event& e) {
        if (e.mask & IN_Q_OVERFLOW) {
            emit_error(WatchKind::Overflow, "notifications were lost (queue overflow)");
            return;
        }
        std::string dir;
        {
            std::lock_guard lk(m_);
            if (e.mask & IN_IGNORED) {
                wd_path_.erase(e.wd);
                return;
            }
            auto it = wd_path_.find(e.wd);
            if (it == wd_path_.end()) return;
            dir = it->second;
        }
        if (e.len == 0 || e.name[0] == '\0') {
            // Events about a watched folder itself; its parent reports them, except for the root.
            if ((e.mask & IN_DELETE_SELF) && e.wd == root_wd_) emit(WatchKind::Remove, root_);
            return;
        }
        std::string path = dir + "/" + e.name;
        bool is_dir = (e.mask & IN_ISDIR) != 0;
        if (e.mask & IN_CREATE) {
            if (is_dir) added_folder(WatchKind::Create, path);
            else emit(WatchKind::Create, path);
        } else if (e.mask & IN_MOVED_TO) {
            if (is_dir) added_folder(WatchKind::MoveTo, path);
            else emit(WatchKind::MoveTo, path);
        } else if (e.mask & IN_MOVED_FROM) {
            if (is_dir) {
                std::lock_guard lk(m_);
                forget_below(path);
            }
            emit(WatchKind::MoveFrom, path);
        } else if (e.mask & IN_DELETE) {
            emit(WatchKind::Remove, path);
        } else if (e.mask & IN_MODIFY) {
            emit(WatchKind::Modify, path);
        } else if (e.mask & IN_ATTRIB) {
            emit(WatchKind::Metadata, path);
        }
    }

    // A folder that appeared is watched before it is reported, so whoever hears of it can count
    // on what happens in it next being reported too; what it already held is reported after it.
    void added_folder(WatchKind kind, const std::string& path) {
        std::vector<std::string> found;
        Status st;
        {
            std::lock_guard lk(m_);
            if (watching_) {  // unwatched: add nothing
                int wd = inotify_add_watch(fd_, path.c_str(), kMask);
                if (wd < 0) {
                    if (errno != ENOENT && errno != ENOTDIR)
                        st = os_error(errno).prefixed("Failed to watch " + path + ": ");
                } else {
                    wd_path_[wd] = path;
                    st = add_below(path, &found);
                }
            }
        }
        emit(kind, path);
        for (auto& p : found) emit(WatchKind::Create, std::move(p));
        if (!st) emit_error(WatchKind::Error, st.error());
    }

    // Reads what is queued; false when the watcher cannot go on.
    bool drain() {
        alignas(inotify_event) char buf[64 * 1024];
        for (;;) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) return true;
                emit_error(WatchKind::Error, "Failed to read notifications: " + os_error_text(errno));
                return false;
            }
            if (n == 0) return true;
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                handle(*e);
                p += sizeof(inotify_event) + e->len;
            }
        }
    }

    void run() {
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            int r = ::poll(fds, 2, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                emit_error(WatchKind::Error, "Failed to wait for notifications: " + os_error_text(errno));
                return;
            }
            if (fds[1].revents) {
                drain();  // what was queued before the stop is still handled
                return;
            }
            if (fds[0].revents && !drain()) return;
        }
    }

    int fd_;
    int stop_fd_;
    std::string root_;
    WatchCallback cb_;
    int root_wd_ = -1;
    std::mutex m_;  // wd_path_, watching_
    bool watching_ = true;
    std::map<int, std::string> wd_path_;
    std::mutex stop_m_;
    std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<Watcher>> watch_recursive(const std::string& root, WatchCallback cb) {
    refuse_on_lane_thread("watch_recursive");
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return os_error(errno).prefixed("Failed to create a file watcher: ");
    int stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stop_fd < 0) {
        int e = errno;
        ::close(fd);
        return os_error(e).prefixed("Failed to create a file watcher: ");
    }
    auto w = std::make_unique<InotifyWatcher>(fd, stop_fd, trim_trailing_slashes(root), std::move(cb));
    if (auto st = w->start(); !st) return std::move(st).take_error();
    return std::unique_ptr<Watcher>(std::move(w));
}

}  // namespace pw::platform
