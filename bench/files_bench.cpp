// Game-files benchmark: hash_file on one large page-cached file, a full verification pass over a
// generated tree, and a second pass answered from the cache, each beside b3sum on the same
// files in the same run.
//
//   files_bench DIR [large_files=64] [large_mib=64] [small_files=20000] [small_kib=64] [cached_files=100000]
//
// DIR is filled with generated files and emptied at the end.
#include "core/app.hpp"
#include "files/cache.hpp"
#include "files/digest.hpp"
#include "files/verify.hpp"
#include "support/text.hpp"

#include <blake3.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace pw;

namespace {

struct BenchPaths final : platform::Paths {
    fs::path root;
    std::optional<std::string> home_dir() const override { return root.string(); }
    std::optional<std::string> app_config_dir() const override { return (root / "config").string(); }
    std::optional<std::string> app_cache_dir() const override { return (root / "cache").string(); }
    std::optional<std::string> app_data_dir() const override { return (root / "data").string(); }
    std::optional<std::string> resource_dir() const override { return std::nullopt; }
    std::optional<std::string> executable_path() const override { return std::nullopt; }
};
struct NoEvents final : platform::EventSink {
    void emit(std::string_view, const JsonText&) override {}
};

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double time_cmd(const std::string& cmd) {
    double t = now_s();
    if (std::system((cmd + " > /dev/null").c_str()) != 0) std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
    return now_s() - t;
}

template <class F>
double best_of(int n, F f) {
    double best = 1e30;
    for (int i = 0; i < n; ++i) {
        double t = now_s();
        f();
        best = std::min(best, now_s() - t);
    }
    return best;
}

// Writes `size` pseudo-random bytes (a fresh pattern per file, so no two files are equal).
void write_random(const fs::path& p, std::size_t size, std::uint64_t seed) {
    static thread_local std::vector<std::uint64_t> buf(1 << 17);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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
        left -= n;
    }
    ::close(fd);
}

std::string hex_of_file(const fs::path& p) { return *files::hash_file(p.string()); }

// Reads every file once so the runs below see the page cache.
void warm(const std::string& list) { std::system(("xargs -0 -a " + list + " cat > /dev/null").c_str()); }

long read_syscalls() {
    std::ifstream in("/proc/self/io");
    std::string k;
    long v = 0;
    while (in >> k >> v)
        if (k == "syscr:") return v;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [large_files] [large_mib] [small_files] [small_kib] [cached_files]\n", argv[0]);
        return 2;
    }
    const fs::path root = fs::absolute(argv[1]) / "pellwick-bench";
    auto arg = [&](int i, long d) { return argc > i ? std::atol(argv[i]) : d; };
    const long large_files = arg(2, 64), large_mib = arg(3, 64), small_files = arg(4, 20000), small_kib = arg(5, 64);
    const long cached_files = arg(6, 100000);
    fs::remove_all(root);
    fs::create_directories(root);

    BenchPaths paths;
    paths.root = root;
    NoEvents events;
    Runtime runtime;
    App app(paths, events, runtime);
    const unsigned cpus = std::thread::hardware_concurrency();
    const std::size_t jobs = std::min(files::verification_job_count(cpus), runtime.blocking_threads());
    std::printf("logical processors %u, verification jobs %zu (bound %zu, blocking pool %zu)\n", cpus, jobs,
                files::verification_job_count(cpus), runtime.blocking_threads());

    // 1. One large file.
    {
        auto big = root / "big.bin";
        const std::size_t size = 4ull << 30;
        write_random(big, size, 7);
        std::system(("cat " + big.string() + " > /dev/null").c_str());
        std::string d;
        double ours = best_of(3, [&] { d = hex_of_file(big); });
        double all = 1e30, one = 1e30;
        for (int i = 0; i < 3; ++i) {
            all = std::min(all, time_cmd("b3sum " + big.string()));
            one = std::min(one, time_cmd("b3sum --num-threads 1 --no-mmap " + big.string()));
        }
        const double gb = static_cast<double>(size) / 1e9;
        std::printf("[large file 4 GiB]  hash_file %.3f s (%.2f GB/s) | b3sum all threads %.3f s (%.2f GB/s) | "
                    "b3sum 1 thread no-mmap %.3f s (%.2f GB/s)\n",
                    ours, gb / ours, all, gb / all, one, gb / one);
        fs::remove(big);
    }

    // 2. A full pass over a generated tree.
    {
        auto v = root / "tree/1.0";
        std::vector<files::ManifestFileEntry> manifest;
        std::vector<std::thread> writers;
        std::vector<std::pair<fs::path, std::size_t>> todo;
        for (long i = 0; i < large_files; ++i)
            todo.push_back({v / ("large/" + std::to_string(i) + ".pak"), static_cast<std::size_t>(large_mib) << 20});
        for (long i = 0; i < small_files; ++i)
            todo.push_back({v / ("small/" + std::to_string(i / 1000) + "/" + std::to_string(i) + ".u"),
                            static_cast<std::size_t>(small_kib) << 10});
        for (auto& [p, s] : todo) fs::create_directories(p.parent_path());
        for (unsigned w = 0; w < 4; ++w)
            writers.emplace_back([&, w] {
                for (std::size_t i = w; i < todo.size(); i += 4) write_random(todo[i].first, todo[i].second, i + 100);
            });
        for (auto& t : writers) t.join();
        std::string list = (root / "list0").string();
        {
            std::ofstream out(list, std::ios::binary);
            for (auto& [p, s] : todo) out << p.string() << '\0';
        }
        for (auto& [p, s] : todo)
            manifest.push_back({fs::relative(p, v).string(), hex_of_file(p), static_cast<std::uint64_t>(s)});
        warm(list);
        double ours = best_of(3, [&] {
            auto out = files::run_verification_pass(app, v.string(), manifest, {});
            if (!out.failures.empty()) std::abort();
        });
        double theirs = 1e30;
        for (int i = 0; i < 3; ++i)
            theirs = std::min(theirs, time_cmd("xargs -0 -a " + list + " -n 64 -P " + std::to_string(jobs) +
                                               " b3sum --num-threads 1 --no-mmap"));
        const double gb = (static_cast<double>(large_files) * large_mib * 1048576.0 +
                           static_cast<double>(small_files) * small_kib * 1024.0) / 1e9;
        std::printf("[full pass %ld x %ld MiB + %ld x %ld KiB]  verification pass %.3f s (%.2f GB/s) | "
                    "xargs -P %zu b3sum 1 thread no-mmap %.3f s (%.2f GB/s)\n",
                    large_files, large_mib, small_files, small_kib, ours, gb / ours, jobs, theirs, gb / theirs);
        fs::remove_all(root / "tree");
    }

    // 3. A second pass over an unchanged tree answers from the cache.
    {
        auto v = root / "cached/1.0";
        std::vector<files::ManifestFileEntry> manifest;
        for (long i = 0; i < cached_files; ++i) {
            auto rel = "d" + std::to_string(i / 1000) + "/f" + std::to_string(i) + ".dat";
            fs::create_directories((v / rel).parent_path());
            std::string content = "file " + std::to_string(i);
            std::ofstream(v / rel, std::ios::binary) << content;
            blake3_hasher h;
            blake3_hasher_init(&h);
            blake3_hasher_update(&h, content.data(), content.size());
            unsigned char out[32];
            blake3_hasher_finalize(&h, out, 32);
            manifest.push_back({rel, to_hex(out, 32), content.size()});
        }
        auto first = files::run_verification_pass(app, v.string(), manifest, {});
        if (!first.failures.empty()) std::abort();
        auto log = std::make_shared<LogState>(LogFile(-1));
        if (!files::save_verification_cache(app, {"1.0", first.cache}, *log)) std::abort();
        long reads_before = read_syscalls();
        double t = now_s();
        auto cache = files::load_verification_cache(app, "1.0", *log);
        double loaded = now_s();
        auto second = files::run_verification_pass(app, v.string(), manifest, std::move(cache.files));
        double passed = now_s();
        if (!files::save_verification_cache(app, {"1.0", second.cache}, *log)) std::abort();
        double saved = now_s();
        long reads = read_syscalls() - reads_before;
        std::printf("[second pass %ld files]  cache hits %llu/%ld, load %.3f s + pass %.3f s + save %.3f s = %.3f s, "
                    "read() calls %ld (the cache file only)\n",
                    cached_files, static_cast<unsigned long long>(second.cache_hits), cached_files, loaded - t,
                    passed - loaded, saved - passed, saved - t, reads);
    }
    fs::remove_all(root);
    runtime.wait_idle();
    return 0;
}
