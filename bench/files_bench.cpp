// Game-files benchmark: the game-files check over generated installations, each row side by
// side with a public peer doing the same work on the same files, in one run.
//
//   files_bench DIR [runs=5] [rows=large,medium,small,cached,memory,hash]
//
// Rows (medians of `runs` alternating runs, ours then the peer's; page cache warm):
//   large   check of 32 x 64 MiB         xargs -n 1 -P J b3sum --num-threads 1 --no-mmap
//   medium  check of 20,000 x 64 KiB     the same with -n 100
//   small   check of 100,000 x 4 KiB     the same with -n 1000
//   cached  a second check of the 20,000 and of the 100,000 files, answered from the
//           verification cache           find -type f -printf '%s %T@\n' over the same folder
//   memory  peak memory of the 100,000-file check (first and cached)   b3sum, a process
//   hash    hash_file on one 4 GiB file  b3sum --num-threads 1 --no-mmap, and b3sum on all threads
//
// "Ours" is check_for_game_updates itself, run in a child process (this program with
// --check-child) against an HTTP server on 127.0.0.1 inside this process that publishes the
// version record, the manifest and the DeDor.u digest: fetching and reading the manifest, the
// component check, the cache load, the pass and the cache save are all inside the time. The
// child reports the time of the call (its own start is not counted; the peer's process starts
// are) and its peak memory (VmHWM). J is the number of hashing jobs the pass runs at once on this
// machine. DIR is filled and emptied again.
//
// Before and after: FILES_BENCH_BEFORE=PATH (another build of this program) runs that build's
// check beside ours in every row, in the same alternation (ours, before, the peer's), and adds its
// median and the ratio before / ours (above 1: ours is faster).
//
// Looking inside by hand: FILES_BENCH_PHASES=1 prints each log line of every check with the time
// it was written; FILES_BENCH_WRAP="perf record -g -o FILE" runs each child under that command.
#include "core/app.hpp"
#include "core/settings.hpp"
#include "files/commands.hpp"
#include "files/digest.hpp"
#include "files/verify.hpp"
#include "support/http.hpp"
#include "support/text.hpp"

#include <blake3.h>
#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace pw;

namespace {

const char* kComponentRel = "Vaded-Iredad/RealmGame/CookedPCConsole/DeDor.u";
const char* kComponentBytes = "bench component";

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string blake3_hex(const void* data, std::size_t size) {
    blake3_hasher h;
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, data, size);
    unsigned char out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, out, BLAKE3_OUT_LEN);
    return to_hex(out, BLAKE3_OUT_LEN);
}

// ---------------------------------------------------------------------------------------------
// The child: one check, timed.

struct ChildPaths final : platform::Paths {
    fs::path root;
    std::optional<std::string> home_dir() const override { return root.string(); }
    std::optional<std::string> app_config_dir() const override { return (root / "config").string(); }
    std::optional<std::string> app_cache_dir() const override { return (root / "cache").string(); }
    std::optional<std::string> app_data_dir() const override { return (root / "data").string(); }
    std::optional<std::string> resource_dir() const override { return std::nullopt; }
    std::optional<std::string> executable_path() const override { return std::nullopt; }
};
// Events go nowhere; with FILES_BENCH_PHASES set, the check's own stages (not the per-file
// events) are printed with their times as well.
struct NoEvents final : platform::EventSink {
    bool print = false;
    double t0 = 0;
    void emit(std::string_view, const JsonText& payload) override {
        if (print && payload.text.find("Verifying: ") == std::string::npos)
            std::fprintf(stderr, "%8.3f ms  event %s\n", (now_s() - t0) * 1e3, payload.text.c_str());
    }
};

// "VmRSS" (now) or "VmHWM" (the peak) of this process, in KiB.
long memory_kib(const char* which) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(which, 0) == 0 && line[std::strlen(which)] == ':') return std::atol(line.c_str() + std::strlen(which) + 1);
    return -1;
}

// files_bench --check-child UPDATE_URL INSTALL_FOLDER STATE_FOLDER: prints "{result} {seconds}
// {memory before the call} {peak memory}" (KiB).
int check_child(char** argv) {
    ChildPaths paths;
    paths.root = argv[2];
    NoEvents events;
    Runtime runtime;
    App app(paths, events, runtime);
    auto api = std::make_shared<ApiState>();
    api->http_client = *http::Client::create();
    api->update_server_url = argv[0];
    // With FILES_BENCH_PHASES set, each log line is printed to standard error with the time it
    // was written, which shows where the check spends its time.
    const bool phases = std::getenv("FILES_BENCH_PHASES") != nullptr;
    int fd = -1;
    int log_pipe[2] = {-1, -1};
    std::thread log_reader;
    const double t0 = now_s();
    events.print = phases;
    events.t0 = t0;
    if (phases) {
        if (::pipe2(log_pipe, O_CLOEXEC) != 0) std::abort();
        fd = log_pipe[1];
        log_reader = std::thread([&] {
            std::string pending;
            char buf[4096];
            for (ssize_t n; (n = ::read(log_pipe[0], buf, sizeof buf)) > 0;) {
                pending.append(buf, static_cast<std::size_t>(n));
                for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
                    std::fprintf(stderr, "%8.3f ms  %s\n", (now_s() - t0) * 1e3, pending.substr(0, nl).c_str());
            }
        });
    } else {
        fd = ::open((paths.root / "launcher_error.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    LogState log{LogFile(platform::File::borrow(fd))};
    config::LauncherSettings s;
    s.install_path = argv[1];
    s.selected_version = "1.0";
    SettingsState settings(std::move(s));
    const long before = memory_kib("VmRSS");
    const double t = now_s();
    if (phases) std::fprintf(stderr, "%8.3f ms  (the call begins)\n", (t - t0) * 1e3);
    // Started as the dispatcher starts a command: its waits go on on the runtime's workers.
    auto check = files::check_for_game_updates(settings, *api, log, app);
    check.set_executor(&runtime);
    auto r = sync_wait(std::move(check));
    const double took = now_s() - t;
    runtime.wait_idle();
    if (phases) {
        ::close(log_pipe[1]);
        log_reader.join();
    }
    std::printf("%s %.6f %ld %ld\n", r ? r->text.c_str() : ("error:" + r.error()).c_str(), took, before,
                memory_kib("VmHWM"));
    return r && r->text.find("\"upToDate\"") != std::string::npos ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// The driver.

struct Run {
    double seconds = 0;
    std::string out;
    int status = 0;
};

// Runs argv to its end; standard output is kept when `keep_output`, else discarded.
Run run_process(const std::vector<std::string>& args, bool keep_output) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (keep_output) posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    Run r;
    const double t = now_s();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipefd[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.seconds = now_s() - t;
    r.status = st;
    return r;
}

Run run_shell(const std::string& cmd) {
    Run r = run_process({"/bin/sh", "-c", cmd}, false);
    if (r.status != 0) std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Writes `size` pseudo-random bytes (a fresh pattern per file, so no two files are equal) and
// returns their digest.
std::string write_random(const fs::path& p, std::size_t size, std::uint64_t seed) {
    thread_local std::vector<std::uint64_t> buf(1 << 17);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    blake3_hasher h;
    blake3_hasher_init(&h);
    std::size_t left = size;
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    while (left > 0) {
        for (auto& w : buf) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        std::size_t n = std::min(left, buf.size() * 8);
        if (::write(fd, buf.data(), n) != static_cast<ssize_t>(n)) std::abort();
        blake3_hasher_update(&h, buf.data(), n);
        left -= n;
    }
    ::close(fd);
    unsigned char out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, out, BLAKE3_OUT_LEN);
    return to_hex(out, BLAKE3_OUT_LEN);
}

// The update server: every path answers from a table filled before the runs.
class Server {
public:
    Server() {
        svr_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lk(m_);
            auto it = bodies_.find(req.path);
            if (it == bodies_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/json");
        });
        // Replies leave as soon as they are written, as web servers send them (TCP_NODELAY). With
        // Nagle's rule, a reply whose head and body are written apart holds its body back until
        // the client acknowledges the head, which the client delays by 40 ms on every request
        // after a connection's first: a stall of the test server, not of the check.
        svr_.set_tcp_nodelay(true);
        port_ = svr_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { svr_.listen_after_bind(); });
        while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Server() {
        svr_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void set(const std::string& path, std::string body) {
        std::lock_guard lk(m_);
        bodies_[path] = std::move(body);
    }

private:
    httplib::Server svr_;
    int port_ = 0;
    std::thread thread_;
    std::mutex m_;
    std::map<std::string, std::string> bodies_;
};

// One generated installation: version 1.0 of `count` files of `size` bytes, DeDor.u included,
// published under /{name}/ on the server.
struct Tree {
    std::string name;
    fs::path install, state, list;
    std::size_t count = 0, size = 0;
};

Tree make_tree(Server& server, const fs::path& root, const std::string& name, std::size_t count, std::size_t size) {
    Tree t{name, root / name / "games", root / name / "state", root / name / "files.list", count, size};
    const fs::path v = t.install / "1.0";
    std::vector<std::string> rels(count), hashes(count);
    for (std::size_t i = 0; i < count; ++i) {
        rels[i] = count > 1000 ? "RealmGame/Content/d" + std::to_string(i / 1000) + "/f" + std::to_string(i) + ".upk"
                               : "RealmGame/Content/f" + std::to_string(i) + ".upk";
        fs::create_directories((v / rels[i]).parent_path());
    }
    std::vector<std::thread> writers;
    for (unsigned w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            for (std::size_t i = w; i < count; i += 4) hashes[i] = write_random(v / rels[i], size, i + 17);
        });
    for (auto& w : writers) w.join();
    fs::create_directories((v / kComponentRel).parent_path());
    std::ofstream(v / kComponentRel, std::ios::binary) << kComponentBytes;
    const std::string component_hash = blake3_hex(kComponentBytes, std::strlen(kComponentBytes));

    std::string manifest = "{\"files\":[";
    manifest.reserve(count * 160);
    std::ofstream list(t.list, std::ios::binary);
    auto add = [&](const std::string& rel, const std::string& hash, std::size_t sz) {
        if (manifest.back() != '[') manifest += ',';
        manifest += "{\"path\":\"" + rel + "\",\"hash\":\"" + hash + "\",\"size\":" + std::to_string(sz) + "}";
        list << (v / rel).string() << '\0';
    };
    add(kComponentRel, component_hash, std::strlen(kComponentBytes));
    for (std::size_t i = 0; i < count; ++i) add(rels[i], hashes[i], size);
    manifest += "]}";
    const std::string base = "/" + name;
    server.set(base + "/builds/manifest.json", std::move(manifest));
    server.set(base + "/builds/version.json", "{\"latest_version\":\"1.0\",\"base_url\":\"" + server.url() + base +
                                                   "/files\",\"manifest_url\":\"" + server.url() + base +
                                                   "/builds/manifest.json\"}");
    server.set(base + "/builds/DeDor.u.blake3", component_hash + "  DeDor.u\n");
    fs::create_directories(t.state);
    return t;
}

void warm(const Tree& t) { run_shell("xargs -0 -a " + t.list.string() + " cat > /dev/null"); }

struct Check {
    double seconds = 0;   // the call, as the child timed it
    long rss_before = 0;  // the child's memory before the call (KiB)
    long max_rss = 0;     // its peak (KiB)
};

Check run_check(const std::string& self, Server& server, const Tree& t, bool keep_cache) {
    if (!keep_cache) fs::remove(t.state / "cache" / "verification_cache_v1.0.json");
    std::vector<std::string> args;
    if (const char* wrap = std::getenv("FILES_BENCH_WRAP")) {
        std::istringstream words(wrap);
        for (std::string w; words >> w;) args.push_back(w);
    }
    for (std::string a : {self, std::string("--check-child"), server.url() + "/" + t.name, t.install.string(), t.state.string()})
        args.push_back(a);
    Run r = run_process(args, true);
    std::istringstream in(r.out);
    std::string result;
    Check c;
    in >> result >> c.seconds >> c.rss_before >> c.max_rss;
    if (r.status != 0 || result.find("\"upToDate\"") == std::string::npos) {
        std::fprintf(stderr, "the check of %s did not pass: %s\n", t.name.c_str(), r.out.c_str());
        std::exit(1);
    }
    return c;
}

std::string peer_hash_cmd(const Tree& t, std::size_t per_process, std::size_t jobs) {
    return "xargs -0 -a " + t.list.string() + " -n " + std::to_string(per_process) + " -P " + std::to_string(jobs) +
           " b3sum --num-threads 1 --no-mmap";
}

// `before`: the other build's median, 0 without one.
void row(const std::string& what, double ours, double peer, const std::string& peer_name, const std::string& goal,
         double before = 0) {
    std::printf("%-36s %9.3f s %9.3f s %7.2f   %-52s %-8s", what.c_str(), ours, peer, ours / peer, peer_name.c_str(),
                goal.c_str());
    if (before > 0) std::printf(" before %9.3f s, before / ours %5.2f", before, before / ours);
    std::printf("\n");
    std::fflush(stdout);
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string mib(long kib) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(kib) / 1024.0);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "--check-child") == 0) return check_child(argv + 2);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [runs=5] [rows=large,medium,small,cached,memory,hash]\n", argv[0]);
        return 2;
    }
    const fs::path root = fs::absolute(argv[1]) / "pellwick-bench";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::set<std::string> rows;
    {
        std::stringstream ss(argc > 3 ? argv[3] : "large,medium,small,cached,memory,hash");
        for (std::string r; std::getline(ss, r, ',');) rows.insert(r);
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    const char* before_env = std::getenv("FILES_BENCH_BEFORE");
    const std::string before = before_env && *before_env ? fs::canonical(before_env).string() : "";
    fs::remove_all(root);
    fs::create_directories(root);

    const unsigned cpus = std::thread::hardware_concurrency();
    const std::size_t jobs = std::min(files::verification_job_count(cpus), Runtime().blocking_threads());
    std::printf("logical processors %u; hashing jobs at once J = %zu; %d runs a row, medians\n", cpus, jobs, runs);
    if (!before.empty()) std::printf("before: %s, run beside ours in every row\n", before.c_str());
    std::printf("\n");
    std::printf("%-36s %11s %11s %7s   %-52s %s\n", "row", "ours", "peer", "ratio", "peer", "goal");

    Server server;
    // Medians of ours, the peer's and the other build's (0 without one).
    struct Times {
        double ours = 0, peer = 0, before = 0;
    };
    auto time_pair = [&](const Tree& t, const std::string& peer_cmd, bool cached, std::vector<Check>* checks) {
        std::vector<double> ours, theirs, old;
        if (cached) run_check(self, server, t, false);  // writes the cache the runs below use
        for (int i = 0; i < runs; ++i) {
            Check c = run_check(self, server, t, cached);
            ours.push_back(c.seconds);
            if (checks) checks->push_back(c);
            // The other build's check finds the cache of ours, which it reads as its own.
            if (!before.empty()) old.push_back(run_check(before, server, t, cached).seconds);
            theirs.push_back(run_shell(peer_cmd).seconds);
        }
        return Times{median(ours), median(theirs), old.empty() ? 0 : median(old)};
    };

    struct Size {
        const char* row;
        const char* label;
        std::size_t count, size, per_process;
    };
    const Size sizes[] = {{"large", "check, 32 x 64 MiB", 32, 64u << 20, 1},
                          {"medium", "check, 20,000 x 64 KiB", 20000, 64u << 10, 100},
                          {"small", "check, 100,000 x 4 KiB", 100000, 4u << 10, 1000}};
    for (const Size& s : sizes) {
        const bool small_needed = (s.count == 100000 && rows.count("memory")) || (s.count != 32 && rows.count("cached"));
        if (!rows.count(s.row) && !small_needed) continue;
        Tree t = make_tree(server, root, s.row, s.count, s.size);
        warm(t);
        run_check(self, server, t, false);  // one run to settle
        const std::string peer = peer_hash_cmd(t, s.per_process, jobs);
        std::vector<Check> first;
        if (rows.count(s.row)) {
            auto times = time_pair(t, peer, false, &first);
            row(s.label, times.ours, times.peer,
                "xargs -n " + std::to_string(s.per_process) + " -P " + std::to_string(jobs) + " b3sum --num-threads 1 --no-mmap",
                s.count == 32 ? "<= 0.91" : "<= 1", times.before);
        }
        std::vector<Check> cached;
        if (s.count != 32 && rows.count("cached")) {
            auto times =
                time_pair(t, "find " + (t.install / "1.0").string() + " -type f -printf '%s %T@\\n'", true, &cached);
            row(std::string("cached second ") + s.label, times.ours, times.peer, "find -type f -printf '%s %T@'", "<= 0.67",
                times.before);
        }
        if (s.count != 100000) {
            fs::remove_all(root / s.row);
            continue;
        }
        if (rows.count("memory")) {
            if (first.empty()) first.push_back(run_check(self, server, t, false));
            if (cached.empty()) cached.push_back(run_check(self, server, t, true));
            long peak = 0, peak_cached = 0, base = 0;
            for (const auto& c : first) peak = std::max(peak, c.max_rss), base = std::max(base, c.rss_before);
            for (const auto& c : cached) peak_cached = std::max(peak_cached, c.max_rss);
            // One peer process over as many files as each of the peer's processes takes, its
            // peak memory as GNU time reports it.
            const std::string mem = (root / "peer-memory").string();
            std::vector<std::string> args{"/usr/bin/time", "-f", "%M", "-o", mem, "b3sum", "--num-threads", "1", "--no-mmap"};
            std::ifstream list(t.list, std::ios::binary);
            for (std::string p; args.size() < 9 + s.per_process && std::getline(list, p, '\0');) args.push_back(p);
            run_process(args, false);
            const long peer_kib = std::atol(read_text(mem).c_str());
            std::printf("%-36s %11s %11s %7s   %-52s %s\n", "peak memory, check of 100,000 files", mib(peak).c_str(),
                        mib(peer_kib).c_str(), "", "b3sum, the largest process", "< 64 MiB");
            std::printf("%-36s %11s %11s %7s   %-52s\n", "  of which before the check", mib(base).c_str(), "", "", "");
            std::printf("%-36s %11s %11s %7s   %-52s %s\n", "  the cached second check", mib(peak_cached).c_str(), "", "",
                        "", "< 64 MiB");
            std::fflush(stdout);
        }
        fs::remove_all(root / s.row);
    }

    if (rows.count("hash")) {
        const fs::path big = root / "big.bin";
        const std::size_t size = 4ull << 30;
        write_random(big, size, 7);
        run_shell("cat " + big.string() + " > /dev/null");
        std::vector<double> ours, one, all;
        for (int i = 0; i < runs; ++i) {
            double t = now_s();
            if (!files::hash_file(big.string())) std::abort();
            ours.push_back(now_s() - t);
            one.push_back(run_shell("b3sum --num-threads 1 --no-mmap " + big.string()).seconds);
            all.push_back(run_shell("b3sum " + big.string()).seconds);
        }
        row("hash_file, one 4 GiB file", median(ours), median(one), "b3sum --num-threads 1 --no-mmap", "");
        row("hash_file, one 4 GiB file", median(ours), median(all), "b3sum (all threads, mmap)", "");
    }
    fs::remove_all(root);
    return 0;
}
