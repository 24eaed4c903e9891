// start_download and cancel_download through pellwick-host against the fake update server: the
// log lines, the order of the "download-progress" texts and the folder left behind.
#include "common/thread_limit.hpp"
#include "files/component.hpp"
#include "game_tree.hpp"
#include "support/json_reader.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>
#include <fcntl.h>
#include <csignal>
#include <map>
#include <thread>

// Fault descriptions name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace pw::files {
namespace {

namespace fs = std::filesystem;

using test::blake3_hex;
using test::FakeUpdateServer;
using test::read_file;
using test::write_file;

using Files = std::vector<std::pair<std::string, std::string>>;

struct DownloadHost : test::UpdateServerTest {
    Files files;

    void SetUp() override {
        UpdateServerTest::SetUp();
        fs::create_directories(install);
        files = {{kComponentRelPath, test::kComponentBytes}, {"Vaded-Iredad/Binaries/Win64/Realm.exe", std::string(70000, 'e')}};
        for (int i = 0; i < 4; ++i) files.push_back({"data/f" + std::to_string(i) + ".pak", std::string(20000 + i, 'a' + i)});
    }
    // Publishes `files` as version 1.0's manifest and serves each file.
    void publish(const FakeUpdateServer::File& fault = {}, const std::string& faulty_path = "") {
        server.set_manifest("1.0", test::write_tree(dir / "origin", files));
        for (const auto& [rel, bytes] : files) {
            FakeUpdateServer::File f = rel == faulty_path ? fault : FakeUpdateServer::File{};
            f.bytes = bytes;
            server.serve_file("/files/1.0/" + rel, f);
        }
    }
    std::size_t file_requests() const {
        std::size_t n = 0;
        for (const auto& s : server.seen())
            if (s.path.rfind("/files/", 0) == 0) ++n;
        return n;
    }

    struct Out {
        std::vector<std::string> texts;     // "pct|text" of each download-progress, ticks folded to "tick"
        std::vector<std::string> payloads;  // the raw payloads
        std::vector<std::string> log;       // the [Download] and [Reuse] lines
    };
    static bool is_final(const std::string& text) {
        return text == "Installation complete!" || text == "All files verified. Installation complete!" ||
               text == "Download cancelled." || text.rfind("Error: ", 0) == 0 || text.rfind("Download incomplete.", 0) == 0;
    }
    // Replies to commands other than the first start appear in `texts` as "reply {id}".
    bool mark_replies = false;
    // Runs in the host's process before it starts (a limit, another user).
    std::function<void()> host_setup;
    // Starts a download and waits for `finals` final texts; `on_line` may send more commands.
    Out download(const std::function<void(const std::string&, const std::function<void(const std::string&)>&)>& on_line =
                     nullptr,
                 std::size_t finals = 1, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::string args = R"({"version":"1.0","installPath":)" + FakeUpdateServer::quote(install.string()) +
                           R"(,"baseUrl":)" + FakeUpdateServer::quote(server.url() + "/files/1.0/") + "}";
        Out out;
        std::size_t finals_seen = 0;
        auto r = test::run_host_until(
            {R"({"id":1,"cmd":"start_download","args":)" + args + "}"}, dir.path(),
            {"PELLWICK_UPDATE_URL=" + server.url(), "API_BASE_URL=" + server.url() + "/api"},
            [&](const std::string& line, const std::function<void(const std::string&)>& send) {
                if (on_line) on_line(line, send);
                auto j = jsonr::parse_value(line);
                if (!j || !j->contains("event")) return false;
                const auto& p = (*j)["payload"];
                std::string text = p["status_text"].get<std::string>();
                return is_final(text) && ++finals_seen == finals;
            },
            timeout, host_setup);
        if (host_setup && r.exit_code != 0) ADD_FAILURE() << "exit " << r.exit_code << ": " << r.stderr_text << r.log_text;
        for (const auto& line : r.lines) {
            auto j = jsonr::parse_value(line);
            if (!j) continue;
            if (j->contains("id")) {
                if ((*j)["id"] == 1) {
                    EXPECT_EQ(line, R"({"id":1,"ok":null})");
                } else if (mark_replies) {
                    out.texts.push_back("reply " + (*j)["id"].dump());
                }
                continue;
            }
            if (!j->contains("event") || (*j)["event"] != "download-progress") continue;
            const auto& p = (*j)["payload"];
            out.payloads.push_back(p.dump());
            std::string text = p["status_text"].get<std::string>();
            std::string pct = p["percentage"].is_null() ? "null" : p["percentage"].dump();
            bool tick = !p["speed_mbs"].is_null();
            if (tick) {
                EXPECT_TRUE(text.rfind("Downloading files (", 0) == 0 || text.rfind("Finalizing... (", 0) == 0) << text;
                if (out.texts.empty() || out.texts.back() != "tick") out.texts.push_back("tick");
                continue;
            }
            if (text.rfind("Validating: ", 0) == 0) text = "Validating: *";
            out.texts.push_back(pct + "|" + text);
        }
        std::istringstream ss(r.log_text);
        for (std::string l; std::getline(ss, l);)
            if (l.rfind("[Download]", 0) == 0 || l.rfind("[Reuse]", 0) == 0) out.log.push_back(l);
        return out;
    }
    std::string start_line(int id) const {
        return R"({"id":)" + std::to_string(id) + R"(,"cmd":"start_download","args":{"version":"1.0","installPath":)" +
               FakeUpdateServer::quote(install.string()) + R"(,"baseUrl":)" +
               FakeUpdateServer::quote(server.url() + "/files/1.0/") + "}}";
    }
    std::vector<std::string> start_log() const {
        return {"[Download] Starting download/repair for version '1.0' to '" + install.string() + "'",
                "[Download] Parsed manifest.", "[Download] Validating local files..."};
    }
    static std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    // The folder holds exactly the manifest's files with their contents, nothing else.
    void expect_installed() {
        std::set<std::string> want, have;
        for (const auto& [rel, bytes] : files) {
            want.insert(rel);
            EXPECT_EQ(read_file(folder / rel), bytes) << rel;
        }
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (!e.is_directory()) have.insert(fs::relative(e.path(), folder).string());
        EXPECT_EQ(have, want);
    }
    const std::vector<std::string> done_texts{"100|Installation complete!"};
    std::vector<std::string> head() const { return {"0|Fetching file manifest...", "0|Validating local files...", "16|Validating: *"}; }
};

TEST_F(DownloadHost, FreshInstall) {
    publish();
    auto out = download();
    // Six files: validation texts for jobs 0 and 5.
    EXPECT_EQ(out.texts, cat(head(), {"100|Validating: *", "tick", "100|Processing complete (6/6)...", "100|Installation complete!"}));
    EXPECT_EQ(out.log, cat(start_log(), {"[Download] Checking DeDor.u (BLAKE3)...", "[Download] All files (incl. DeDor.u) ready."}));
    expect_installed();
    EXPECT_EQ(file_requests(), files.size());
}

// A run killed (SIGKILL) at any moment leaves under each final name either nothing or the whole
// right file, and in each ".part" only bytes that arrived, which the next run resumes: small
// files written whole into unnamed files, files of a few blocks and large ones hashed apart.
TEST_F(DownloadHost, AKilledRunLeavesNoWrongByteUnderAFinalName) {
    std::uint64_t x = 0x9e3779b97f4a7c15ull;
    auto bytes = [&](std::size_t n) {
        std::string b(n, '\0');
        for (auto& c : b) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            c = static_cast<char>(x);
        }
        return b;
    };
    // The large files first, and trickling, so that the kills find them part-written.
    for (int i = 0; i < 2; ++i) files.push_back({"large/l" + std::to_string(i) + ".bin", bytes((24u << 20) + 333 * i)});
    for (int i = 0; i < 16; ++i) files.push_back({"mid/m" + std::to_string(i) + ".bin", bytes((1u << 20) + 4097 * i)});
    for (int i = 0; i < 1000; ++i) files.push_back({"small/s" + std::to_string(i) + ".bin", bytes(8000 + i * 7)});
    server.set_manifest("1.0", test::write_tree(dir / "origin", files));
    for (const auto& [rel, b] : files) {
        FakeUpdateServer::File f;
        f.bytes = b;
        if (rel.rfind("large/", 0) == 0) {
            f.trickle = 256u << 10;
            f.trickle_pause = std::chrono::milliseconds(2);
        }
        server.serve_file("/files/1.0/" + rel, f);
    }
    std::map<std::string, const std::string*> want;
    for (const auto& [rel, b] : files) want[rel] = &b;

    // The host writes its own process id where the test reads it (in the child, between its
    // fork and its exec: only calls that are safe there).
    const std::string pid_file = (dir / "host.pid").string();
    auto write_pid = [&pid_file] {
        char text[24];
        int n = 0;
        for (long v = ::getpid(); v > 0; v /= 10) text[n++] = static_cast<char>('0' + v % 10);
        for (int i = 0; i < n / 2; ++i) std::swap(text[i], text[n - 1 - i]);
        int fd = ::open(pid_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            (void)!::write(fd, text, static_cast<std::size_t>(n));
            ::close(fd);
        }
    };
    // The first kill comes once a large file's ".part" holds a few blocks, whatever the machine's
    // speed, so that one kill at least finds a file half-written; the others at fixed moments.
    const fs::path large_part = folder / "large" / "l0.bin.part";
    auto part_holds_blocks = [&] {
        std::error_code ec;
        return fs::file_size(large_part, ec) >= (3u << 20) && !ec;
    };
    std::size_t placed_at_most = 0, parts_seen = 0;
    for (int after_ms : {-1, 100, 300, 600, 1000, 1500}) {
        SCOPED_TRACE(after_ms);
        fs::remove(pid_file);
        std::thread killer;
        test::run_host_until(
            {start_line(1)}, dir.path(), {"PELLWICK_UPDATE_URL=" + server.url(), "API_BASE_URL=" + server.url() + "/api"},
            [&](const std::string&, const std::function<void(const std::string&)>&) {
                if (!killer.joinable())
                    killer = std::thread([&, after_ms] {
                        if (after_ms < 0) {
                            for (int i = 0; i < 30000 && !part_holds_blocks(); ++i)
                                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        } else {
                            std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
                        }
                        // (the pid is written between the host's fork and its exec)
                        std::string pid;
                        for (int i = 0; i < 10000 && (pid = read_file(pid_file)).empty(); ++i)
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        if (!pid.empty()) ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
                    });
                return false;
            },
            std::chrono::seconds(60), write_pid);
        if (killer.joinable()) killer.join();
        std::size_t placed = 0;
        if (!fs::exists(folder)) continue;  // killed before the run made its folder
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            if (e.is_directory()) continue;
            std::string rel = fs::relative(e.path(), folder).string();
            const bool part = rel.size() > 5 && rel.compare(rel.size() - 5, 5, ".part") == 0;
            if (part) rel.resize(rel.size() - 5);
            auto it = want.find(rel);
            ASSERT_NE(it, want.end()) << "a file the manifest does not name: " << rel;
            const std::string got = read_file(e.path());
            if (part) {
                ++parts_seen;
                EXPECT_TRUE(got.size() <= it->second->size() && it->second->compare(0, got.size(), got) == 0)
                    << rel << ".part holds bytes that never arrived";
            } else {
                ++placed;
                EXPECT_TRUE(got == *it->second) << rel << " is in place with the wrong bytes";
            }
        }
        placed_at_most = std::max(placed_at_most, placed);
    }
    // The kills came while files were on their way, and the next run completes from what they left.
    EXPECT_LT(placed_at_most, files.size());
    EXPECT_GT(parts_seen, 0u);
    auto out = download();
    EXPECT_EQ(out.texts.back(), "100|Installation complete!");
    expect_installed();
}

TEST_F(DownloadHost, RepairOfOneDamagedFileAfterALaunch) {
    publish();
    test::write_tree(folder, files);
    write_file(folder / "data/f2.pak", "damaged");
    // A read-only file (as the INI files are after a launch) is replaced too.
    fs::permissions(folder / "data/f2.pak", fs::perms::owner_read);
    auto out = download();
    EXPECT_EQ(out.texts, cat(head(), {"100|Validating: *", "tick", "100|Processing complete (6/6)...", "100|Installation complete!"}));
    EXPECT_EQ(file_requests(), 1u);
    EXPECT_EQ(server.count("/files/1.0/data/f2.pak"), 1u);
    expect_installed();
    // Everything else was present: the first tick shows that share.
    auto first_tick = jsonr::parse_value(out.payloads.at(4));
    ASSERT_TRUE(first_tick);
    EXPECT_GE((*first_tick)["percentage"].get<int>(), 86) << out.payloads.at(4);
}

TEST_F(DownloadHost, ReuseFromADonorVersion) {
    publish();
    test::write_tree(install / "0.9", files);
    write_file(folder / "data/f0.pak", "corrupt stays for the download");
    auto out = download();
    std::vector<std::string> want = head();
    want.push_back("100|Validating: *");
    for (const auto& [rel, bytes] : files)
        if (rel != "data/f0.pak") want.push_back("null|Reused locally: " + rel);
    // The reused texts follow the download list, in the order validation finished: compare as sets.
    std::vector<std::string> mid(out.texts.begin() + 4, out.texts.begin() + 4 + 5);
    std::sort(mid.begin(), mid.end());
    std::vector<std::string> want_mid(want.begin() + 4, want.end());
    std::sort(want_mid.begin(), want_mid.end());
    EXPECT_EQ(mid, want_mid);
    EXPECT_EQ(std::vector<std::string>(out.texts.begin() + 9, out.texts.end()),
              (std::vector<std::string>{"tick", "100|Processing complete (6/6)...", "100|Installation complete!"}));
    EXPECT_EQ(out.log, cat(start_log(), {"[Reuse] Reused 5 files from existing versions.",
                                         "[Reuse] After reuse, 1 files remain to download.",
                                         "[Download] Checking DeDor.u (BLAKE3)...",
                                         "[Download] All files (incl. DeDor.u) ready."}));
    EXPECT_EQ(file_requests(), 1u);
    expect_installed();
    struct stat a {}, b {};
    ::stat((folder / "data/f3.pak").c_str(), &a);
    ::stat((install / "0.9/data/f3.pak").c_str(), &b);
    EXPECT_EQ(a.st_ino, b.st_ino);  // a hard link, not a copy
}

TEST_F(DownloadHost, ResumeFromPartAndAServerIgnoringRanges) {
    const std::string big = "Vaded-Iredad/Binaries/Win64/Realm.exe";
    publish();
    test::write_tree(folder, files);
    fs::remove(folder / big);
    write_file(folder / (big + ".part"), std::string(30000, 'e'));
    auto out = download();
    EXPECT_EQ(out.texts.back(), "100|Installation complete!");
    EXPECT_EQ(server.ranges("/files/1.0/" + big), std::vector<std::string>{"bytes=30000-"});
    expect_installed();

    // Ignored ranges: the whole file again from byte 0.
    publish({.ranges = false}, big);
    fs::remove(folder / big);
    write_file(folder / (big + ".part"), std::string(30000, 'x'));
    out = download();
    EXPECT_EQ(out.texts, cat(head(), {"100|Validating: *", "tick", "100|Processing complete (6/6)...", "100|Installation complete!"}));
    EXPECT_EQ(server.ranges("/files/1.0/" + big), (std::vector<std::string>{"bytes=30000-", "bytes=30000-"}));
    expect_installed();
}

// Error statuses for the first two attempts, with the real back-off (200 ms, 400 ms).
TEST_F(DownloadHost, RetriesWithTheRealBackoff) {
    publish({.fail_first = 2, .fail_status = 502}, "data/f1.pak");
    auto out = download();
    EXPECT_EQ(out.texts.back(), "100|Installation complete!");
    EXPECT_EQ(server.count("/files/1.0/data/f1.pak"), 3u);
    expect_installed();
}

TEST_F(DownloadHost, CancelDuringAStalledTransfer) {
    publish({.stall_at = 5000}, "data/f3.pak");
    bool sent = false;
    auto out = download([&](const std::string&, const std::function<void(const std::string&)>& send) {
        std::error_code ec;
        // The cancel comes once the stalled file has its 5000 bytes and every other file is in
        // place, however the machine orders their ends.
        const bool others_in_place = std::all_of(files.begin(), files.end(), [&](const auto& f) {
            return f.first == "data/f3.pak" || fs::exists(folder / f.first, ec);
        });
        if (!sent && others_in_place && fs::file_size(folder / "data/f3.pak.part", ec) == 5000) {
            sent = true;
            send(R"({"id":2,"cmd":"cancel_download","args":{}})");
        }
    });
    ASSERT_TRUE(sent);
    std::vector<std::string> tail(out.texts.end() - 3, out.texts.end());
    EXPECT_EQ(tail[0], "tick");
    EXPECT_EQ(tail[1].substr(tail[1].find('|')), "|Processing complete (5/6)...");
    EXPECT_EQ(tail[2], "null|Download cancelled.");
    EXPECT_EQ(out.log.back(), "[Download] Download was cancelled by user.");
    EXPECT_EQ(out.log[out.log.size() - 2], "[Download] Cancel download requested.");
    // The bytes that arrived stay in the ".part" file for the next run.
    EXPECT_EQ(fs::file_size(folder / "data/f3.pak.part"), 5000u);
    EXPECT_FALSE(fs::exists(folder / "data/f3.pak"));
    server.release_stalls();
}

// Under a per-user limit on threads (the host as a user of its own, whom the limit binds as it
// does not bind root), a download of 20 files completes and a cancel ends its run as cancelled:
// the run's waits never depend on what the pool, the lanes and the workers took of the limit.
TEST_F(DownloadHost, UnderAThreadLimitADownloadCompletesAndACancelIsACancel) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may become a user of its own";
    for (int i = 0; i < 14; ++i) files.push_back({"more/f" + std::to_string(i) + ".pak", std::string(40000 + i, 'k' + i % 9)});
    ASSERT_EQ(files.size(), 20u);
    // Each run's host is a user of its own, who may use every folder of the run; what an earlier
    // one made there is its own and goes.
    auto open_folders = [&] {
        fs::remove(dir / "bin/launcher_error.log");
        for (const char* sub : {"", "bin", "home", "config", "cache", "data", "games"}) {
            if (*sub && std::string(sub) != "bin") fs::remove_all(dir / sub);
            fs::create_directories(dir / sub);
            fs::permissions(dir / sub, fs::perms::all);
        }
    };
    publish();
    // From the pool's size (one thread per processor, at least 4) and 8 more, which leave room
    // for the main thread, the lane, the timer and a worker: 16 to 64 on eight processors.
    const rlim_t room = std::max(4u, std::thread::hardware_concurrency()) + 8;
    for (rlim_t limit : {room, room + 4, room + 8, room + 16, room + 48}) {
        SCOPED_TRACE(limit);
        open_folders();
        host_setup = [limit] { test::limit_threads(limit); };
        auto out = download();
        ASSERT_FALSE(out.texts.empty());
        EXPECT_EQ(out.texts.back(), "100|Installation complete!");
        expect_installed();
    }
    open_folders();
    host_setup = [room] { test::limit_threads(room); };
    publish({.stall_at = 5000}, "data/f3.pak");
    bool sent = false;
    auto out = download([&](const std::string&, const std::function<void(const std::string&)>& send) {
        std::error_code ec;
        if (!sent && fs::file_size(folder / "data/f3.pak.part", ec) == 5000) {
            sent = true;
            send(R"({"id":2,"cmd":"cancel_download","args":{}})");
        }
    });
    ASSERT_TRUE(sent);
    ASSERT_FALSE(out.texts.empty());
    EXPECT_EQ(out.texts.back(), "null|Download cancelled.");
    EXPECT_EQ(out.log.back(), "[Download] Download was cancelled by user.");
    server.release_stalls();
}

TEST_F(DownloadHost, HostilePaths) {
    publish();
    std::string arr = test::write_tree(dir / "origin", files);
    arr.pop_back();
    for (std::string p : {"../escape.txt", "/abs.txt", "C:/drive.txt", "a\\..\\..\\b.txt", ""})
        arr += "," + test::manifest_entry(p, blake3_hex("x"), 1);
    server.set_manifest("1.0", arr + "]");
    auto out = download();
    EXPECT_EQ(out.texts.back(), "null|Download incomplete. 5 files failed after retries. Please try again.");
    EXPECT_EQ(out.texts[out.texts.size() - 2].substr(out.texts[out.texts.size() - 2].find('|')),
              "|Processing complete (6/11)...");
    std::vector<std::string> failed(out.log.end() - 5, out.log.end());
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, (std::vector<std::string>{"[Download] Failed file: ", "[Download] Failed file: ../escape.txt",
                                                "[Download] Failed file: /abs.txt", "[Download] Failed file: C:/drive.txt",
                                                "[Download] Failed file: a\\..\\..\\b.txt"}));
    EXPECT_EQ(out.log[out.log.size() - 6], "[Download] Download incomplete. Failed files: 5");
    EXPECT_FALSE(fs::exists(install / "escape.txt"));
    EXPECT_FALSE(fs::exists(dir / "escape.txt"));
    EXPECT_EQ(file_requests(), files.size());
    expect_installed();
}

// A second start while a run is going on stops the older run as a replaced one: no "Download
// cancelled." and no "cancelled by user" (the player cancelled nothing), and nothing of the older
// run after the new start has answered; the newer run then finishes the files.
TEST_F(DownloadHost, ASecondStartReplacesTheRunningRunQuietly) {
    publish({.faulty = 1, .stall_at = 5000}, "data/f3.pak");
    mark_replies = true;
    bool sent = false;
    auto out = download([&](const std::string&, const std::function<void(const std::string&)>& send) {
        std::error_code ec;
        // The cancel comes once the stalled file has its 5000 bytes and every other file is in
        // place, however the machine orders their ends.
        const bool others_in_place = std::all_of(files.begin(), files.end(), [&](const auto& f) {
            return f.first == "data/f3.pak" || fs::exists(folder / f.first, ec);
        });
        if (!sent && others_in_place && fs::file_size(folder / "data/f3.pak.part", ec) == 5000) {
            sent = true;
            send(start_line(2));
        }
    });
    server.release_stalls();
    ASSERT_TRUE(sent);
    auto reply = std::find(out.texts.begin(), out.texts.end(), "reply 2");
    ASSERT_NE(reply, out.texts.end());
    std::vector<std::string> after(reply + 1, out.texts.end());
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), "0|Fetching file manifest...");
    EXPECT_EQ(after.back(), "100|Installation complete!");
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const std::string& t) { return is_final(t.substr(t.find('|') + 1)); }),
              1);
    for (const auto& t : out.texts) EXPECT_EQ(t.find("Download cancelled."), std::string::npos) << t;
    for (const auto& l : out.log) EXPECT_EQ(l.find("cancelled by user"), std::string::npos) << l;
    EXPECT_NE(std::find(out.log.begin(), out.log.end(),
                        "[Download] Download of version '1.0' stopped: a newer download was started."),
              out.log.end());
    expect_installed();
    // The newer run went on from the bytes the older one had written.
    EXPECT_EQ(server.ranges("/files/1.0/data/f3.pak"), (std::vector<std::string>{"", "bytes=5000-"}));
}

// Starts sent back to back for one folder: each newer start stops the older runs while those may
// be waiting for their turn. Every start is answered, so is the next command, and the host ends
// with its input. Tried a few times: the starts race with the runs they stop.
TEST_F(DownloadHost, StartsBackToBackAreEachAnsweredAndTheHostEnds) {
    publish();
    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE(attempt);
        fs::remove_all(folder);
        std::vector<std::string> input;
        for (int id = 1; id <= 10; ++id) input.push_back(start_line(id));
        input.push_back(R"({"id":11,"cmd":"get_app_version","args":{}})");
        std::set<int> answered;
        bool finished = false;
        auto r = test::run_host_until(
            input, dir.path(), {"PELLWICK_UPDATE_URL=" + server.url(), "API_BASE_URL=" + server.url() + "/api"},
            [&](const std::string& line, const std::function<void(const std::string&)>&) {
                auto j = jsonr::parse_value(line);
                if (!j) return false;
                if (j->contains("id") && (*j)["id"].is_number_integer()) answered.insert((*j)["id"].get<int>());
                if (j->contains("event") && (*j)["payload"]["status_text"] == "Installation complete!") finished = true;
                return finished && answered.size() == 11;
            },
            std::chrono::seconds(20));
        EXPECT_EQ(answered.size(), 11u);
        EXPECT_TRUE(finished);
        EXPECT_EQ(r.exit_code, 0) << "the host did not end with its input";
        EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), R"({"id":10,"ok":null})"), r.lines.end());
        if (HasFailure()) break;
    }
}

// A cancel answered ok stops the run that was current when it was asked, however soon after the
// start it comes: sent with the start, 5 ms and 50 ms after it. A file that stalls keeps every
// run going until the cancel reaches it, so a lost cancel would never end.
TEST_F(DownloadHost, ACancelRightAfterTheStartStopsThatRun) {
    publish({.stall_at = 5000}, "data/f3.pak");
    for (int delay_ms : {0, 5, 50}) {
        SCOPED_TRACE(delay_ms);
        fs::remove_all(folder);
        const auto cancel = std::string(R"({"id":2,"cmd":"cancel_download","args":{}})");
        const auto started = std::chrono::steady_clock::now();
        bool sent = delay_ms == 0;
        std::size_t finals = 0;
        std::vector<std::string> texts;
        auto r = test::run_host_until(
            delay_ms == 0 ? std::vector<std::string>{start_line(1), cancel} : std::vector<std::string>{start_line(1)},
            dir.path(), {"PELLWICK_UPDATE_URL=" + server.url(), "API_BASE_URL=" + server.url() + "/api"},
            [&](const std::string& line, const std::function<void(const std::string&)>& send) {
                if (!sent) {
                    std::this_thread::sleep_until(started + std::chrono::milliseconds(delay_ms));
                    send(cancel);
                    sent = true;
                }
                auto j = jsonr::parse_value(line);
                if (!j || !j->contains("event")) return false;
                std::string text = (*j)["payload"]["status_text"].get<std::string>();
                texts.push_back(text);
                return is_final(text) && ++finals == 1;
            },
            std::chrono::seconds(30));
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), "Download cancelled.");
        EXPECT_NE(r.log_text.find("[Download] Download was cancelled by user.\n"), std::string::npos) << r.log_text;
        EXPECT_FALSE(fs::exists(folder / "data/f3.pak"));
    }
    server.release_stalls();
}

// A manifest request that never answers holds only its own run: a newer start, or the player's
// cancel, ends its wait, and the next download runs to its end.
TEST_F(DownloadHost, AStalledManifestRequestDoesNotHoldTheNextDownload) {
    publish();
    const std::string manifest = "/builds/manifest-v1.0.json";
    std::string body = R"({"files":)" + test::write_tree(dir / "origin", files) + "}";
    struct Case {
        const char* name;
        bool cancel_first;
        std::vector<std::string> want;  // the first texts
    };
    std::vector<Case> cases{
        {"a newer start", false, {"0|Fetching file manifest...", "0|Fetching file manifest..."}},
        {"the player's cancel", true,
         {"0|Fetching file manifest...", "null|Download cancelled.", "0|Fetching file manifest..."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(install);
        auto released = std::make_shared<std::atomic<bool>>(false);
        auto requests = std::make_shared<std::atomic<int>>(0);
        server.handle(manifest, [body, released, requests](const httplib::Request&, httplib::Response& res) {
            if (requests->fetch_add(1) == 0)
                while (!released->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.set_content(body, "application/json");
        });
        bool sent = false;
        auto out = download(
            [&](const std::string& line, const std::function<void(const std::string&)>& send) {
                if (sent || line.find("Fetching file manifest...") == std::string::npos) return;
                while (requests->load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                sent = true;
                if (c.cancel_first) send(R"({"id":2,"cmd":"cancel_download","args":{}})");
                send(start_line(c.cancel_first ? 3 : 2));
            },
            c.cancel_first ? 2 : 1, std::chrono::seconds(20));
        released->store(true);
        ASSERT_GE(out.texts.size(), c.want.size());
        EXPECT_EQ(std::vector<std::string>(out.texts.begin(), out.texts.begin() + static_cast<long>(c.want.size())), c.want);
        EXPECT_EQ(out.texts.back(), "100|Installation complete!");
        expect_installed();
        EXPECT_EQ(requests->load(), 2);
        server.remove(manifest);
    }
}

// Links planted in the version folder lead nothing outside the installation: a ".part" link is
// replaced (its target keeps its bytes), a link in a file's place becomes the real file, and a
// linked folder refuses its paths in the reuse and the transfer alike.
TEST_F(DownloadHost, LinksPlantedInTheVersionFolderAreNotFollowed) {
    publish();
    write_file(install / "0.9/data/f0.pak", files[2].second);  // a donor for a file below the linked folder
    ASSERT_EQ(files[2].first, "data/f0.pak");
    const fs::path outside = dir / "outside.txt";
    const fs::path elsewhere = dir / "elsewhere";
    const std::string exe = "Vaded-Iredad/Binaries/Win64/Realm.exe";
    write_file(outside, "outside bytes");
    fs::create_directories(elsewhere);
    fs::create_directories((folder / exe).parent_path());
    fs::create_symlink(outside, folder / (exe + ".part"));
    fs::create_directories((folder / kComponentRelPath).parent_path());
    write_file(dir / "good-component", test::kComponentBytes);
    fs::create_symlink(dir / "good-component", folder / kComponentRelPath);
    fs::create_symlink(elsewhere, folder / "data");
    auto out = download();
    EXPECT_EQ(out.texts.back(), "null|Download incomplete. 4 files failed after retries. Please try again.");
    EXPECT_EQ(read_file(outside), "outside bytes");
    EXPECT_TRUE(fs::is_empty(elsewhere));
    for (const std::string& rel : {exe, std::string(kComponentRelPath)}) {
        EXPECT_FALSE(fs::is_symlink(folder / rel)) << rel;
        EXPECT_EQ(read_file(folder / rel), read_file(dir / "origin" / rel)) << rel;
    }
    EXPECT_EQ(read_file(dir / "good-component"), test::kComponentBytes);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / (exe + ".part"))));
    EXPECT_EQ(server.ranges("/files/1.0/" + exe), std::vector<std::string>{""});
}

// FIFOs in the places of a file and of a ".part" file neither block the run nor are opened as
// files: validation sees a file to fetch, the transfer replaces both.
TEST_F(DownloadHost, FifosPlantedInTheVersionFolderAreNotOpened) {
    publish();
    test::write_tree(folder, files);
    fs::remove(folder / "data/f1.pak");
    ASSERT_EQ(::mkfifo((folder / "data/f1.pak").c_str(), 0644), 0);
    fs::remove(folder / "data/f2.pak");
    ASSERT_EQ(::mkfifo((folder / "data/f2.pak.part").c_str(), 0644), 0);
    auto out = download(nullptr, 1, std::chrono::seconds(20));
    EXPECT_EQ(out.texts.back(), "100|Installation complete!");
    for (const char* rel : {"data/f1.pak", "data/f2.pak"})  // before reading them: a FIFO would block
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(folder / rel))) << rel;
    expect_installed();
    EXPECT_EQ(file_requests(), 2u);
}

}  // namespace
}  // namespace pw::files
