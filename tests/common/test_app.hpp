#pragma once
// Test fixtures shared by every suite: a temporary folder, an App whose base folders live in
// it, an event sink that records, and a runner for pellwick-host.

#include "core/app.hpp"
#include "core/settings.hpp"
#include "files/download_state.hpp"
#include "platform/limits.hpp"
#include "support/http.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace pw::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "pellwick-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // Tests make files read-only; give the write bits back so removal works everywhere.
        for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator(); ++it)
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    fs::path path_;
};

inline void write_file(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Base folders inside one temporary root: home/, config/, cache/, data/, resources/.
class TestPaths final : public platform::Paths {
public:
    explicit TestPaths(fs::path root) : root_(std::move(root)) {}
    std::optional<std::string> home_dir() const override { return opt(home, root_ / "home"); }
    std::optional<std::string> app_config_dir() const override { return opt(config, root_ / "config"); }
    std::optional<std::string> app_cache_dir() const override { return opt(cache, root_ / "cache"); }
    std::optional<std::string> app_data_dir() const override { return opt(data, root_ / "data"); }
    std::optional<std::string> resource_dir() const override { return opt(resources, root_ / "resources"); }
    std::optional<std::string> executable_path() const override { return opt(exe, root_ / "bin" / "pellwick"); }

    // Set one to false to make that folder "undeterminable".
    bool home = true, config = true, cache = true, data = true, resources = true, exe = true;

private:
    static std::optional<std::string> opt(bool on, const fs::path& p) {
        if (!on) return std::nullopt;
        return p.string();
    }
    fs::path root_;
};

// Records every event, in order; wait_for() blocks until a matching one arrives.
class RecordingEvents final : public platform::EventSink {
public:
    struct Event {
        std::string name;
        std::string payload;  // JSON text
    };
    void emit(std::string_view name, const JsonText& payload) override {
        std::lock_guard lk(m_);
        events_.push_back({std::string(name), payload.text});
        cv_.notify_all();
    }
    std::vector<Event> events() const {
        std::lock_guard lk(m_);
        return events_;
    }
    std::vector<std::string> payloads(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& e : events())
            if (e.name == name) out.push_back(e.payload);
        return out;
    }
    bool wait_for(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, timeout, [&] {
            for (const auto& e : events_)
                if (e.name == name) return true;
            return false;
        });
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

// An App over a temporary root with the five start-up states registered (log file at
// root/launcher_error.log, the given base URL, a real HTTP client) and an empty SettingsState.
struct TestApp {
    TempDir dir;
    TestPaths paths{dir.path()};
    RecordingEvents events;
    Runtime runtime{4};
    App app{paths, events, runtime};

    // Both servers' addresses lead nowhere (port 9) unless given; a test of the update server sets
    // api()->update_server_url.
    explicit TestApp(const std::string& api_base_url = "http://127.0.0.1:9/api", bool register_settings = true) {
        fs::create_directories(dir / "bin");
        app.manage(std::make_shared<DiscordRpcState>());
        auto api = std::make_shared<ApiState>();
        api->api_base_url = api_base_url;
        api->update_server_url = "http://127.0.0.1:9";
        http::Options opts;
        opts.descriptor_budget = platform::descriptor_limit();
        api->http_client = *http::Client::create(opts);
        app.manage(api);
        auto log = platform::File::open_append((dir / "launcher_error.log").string());
        app.manage(std::make_shared<LogState>(LogFile(log ? std::move(*log) : platform::File())));
        app.manage(std::make_shared<FileWatcherState>());
        app.manage(std::make_shared<DownloadState>());
        if (register_settings) app.manage(std::make_shared<SettingsState>(config::LauncherSettings{}));
    }
    ~TestApp() { runtime.wait_idle(); }

    std::string log_text() const { return read_file(dir / "launcher_error.log"); }
    std::shared_ptr<LogState> log() const { return app.state<LogState>(); }
    std::shared_ptr<ApiState> api() const { return app.state<ApiState>(); }
    std::shared_ptr<SettingsState> settings() const { return app.state<SettingsState>(); }
};

// Runs pellwick-host with the given input lines in the working folder `cwd`. The binary runs as
// cwd/bin/pellwick-host (a link or copy of the built one), so its log file is
// cwd/bin/launcher_error.log and parallel tests never share one. HOME, XDG_CONFIG_HOME,
// XDG_CACHE_HOME and XDG_DATA_HOME point below cwd unless `env` ("NAME=value"; "-NAME" unsets)
// says otherwise; API_BASE_URL and PELLWICK_UPDATE_URL are unset unless given.
struct HostRun {
    int exit_code = -1;
    std::vector<std::string> lines;  // standard output, one entry per line
    std::string stderr_text;
    std::string log_text;  // cwd/bin/launcher_error.log after the run
};
HostRun run_host(const std::vector<std::string>& input, const fs::path& cwd,
                 const std::vector<std::string>& env = {});

// Like run_host, but standard input stays open after `input`: `step` sees each output line as
// it arrives and may send further input lines; input closes when `step` returns true (or when
// `timeout` has passed; a host that then does not end within 10 s is killed). `in_child` runs in
// the host's process just before the host starts (only calls that are safe after a fork: a
// limit, another user).
using HostStep = std::function<bool(const std::string& line, const std::function<void(const std::string&)>& send)>;
HostRun run_host_until(const std::vector<std::string>& input, const fs::path& cwd, const std::vector<std::string>& env,
                       const HostStep& step, std::chrono::milliseconds timeout = std::chrono::seconds(60),
                       const std::function<void()>& in_child = nullptr);

}  // namespace pw::test
