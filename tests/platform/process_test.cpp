// Starting a program detached, the process table after it ends, read-only attributes.
#include "platform/file_attrs.hpp"
#include "platform/limits.hpp"
#include "platform/process.hpp"

#include "common/test_app.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <set>

extern char** environ;

namespace pw::test {
namespace {

fs::path script(const TempDir& d, const std::string& body) {
    fs::path p = d / "bin dir/prog.sh";
    write_file(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

bool wait_gone(std::uint32_t pid) {
    for (int i = 0; i < 1000; ++i) {
        if (!platform::system_process_table().exists(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The descriptors a started program holds, read from outside once it has become `sleep`: counting
// them from inside a shell would also count a pipe the shell itself holds while it starts the
// next command of a pipeline. Right after its exec the loader still holds the libraries it maps,
// so this waits for the set to settle; a descriptor handed down by the launcher would stay.
using Descriptors = std::map<int, std::string>;

Descriptors open_descriptors(std::uint32_t pid) {
    Descriptors fds;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        auto target = fs::read_symlink(e.path(), ec);
        if (!ec) fds[std::stoi(e.path().filename().string())] = target.string();
    }
    return fds;
}

bool is_running(std::uint32_t pid, const std::string& comm) {
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    return fs::exists(path) && read_file(path) == comm + "\n";
}

Descriptors settled_descriptors(std::uint32_t pid, const std::string& comm, const Descriptors& expected) {
    Descriptors now;
    for (int i = 0; i < 1000; ++i) {
        if (is_running(pid, comm) && (now = open_descriptors(pid)) == expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return now;
}

TEST(Process, SpawnsWithArgumentsWorkingFolderAndNoStreams) {
    TempDir d;
    fs::path out = d / "out.txt";
    auto prog = script(d, "pwd > '" + out.string() + "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + out.string() +
                              "'; done\nexec sleep 30\n");
    auto pid = platform::system_spawner().spawn(
        {prog.string(), {"a?b=c", "two words", "$(touch x)", "'q'", ""}, prog.parent_path().string()});
    ASSERT_TRUE(pid) << pid.error();
    const Descriptors no_streams{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
    EXPECT_EQ(settled_descriptors(*pid, "sleep", no_streams), no_streams);
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    ASSERT_TRUE(wait_gone(*pid));
    EXPECT_EQ(read_file(out), prog.parent_path().string() + "\na?b=c\ntwo words\n$(touch x)\n'q'\n\n");
    EXPECT_FALSE(fs::exists(prog.parent_path() / "x"));
}

// A started program gets what the launcher was given, not what the launcher made of it: the
// limits it found at its start (the soft descriptor limit below the hard one, as a desktop
// session sets it, although the launcher has raised its own since), its environment, and no
// descriptor but the three streams, which lead nowhere.
[[noreturn]] void spawns_after_the_raise() {
    int failures = 0;
    auto failed = [&](int bit, const std::string& what) {
        std::fprintf(stderr, "%s\n", what.c_str());
        failures |= bit;
    };
    rlimit was{};
    ::getrlimit(RLIMIT_NOFILE, &was);
    const rlimit desktop{1024, was.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &desktop) != 0) std::_Exit(90);
    const std::string found = read_file("/proc/self/limits");
    if (platform::raise_descriptor_limit().now <= 1024) std::_Exit(91);  // nothing raised: nothing to see
    if (read_file("/proc/self/limits") == found) std::_Exit(92);
    ::setenv("PW_SPAWN_TEST_MARK", "a value with = and spaces", 1);
    std::set<std::string> env;
    for (char** e = environ; *e; ++e) env.insert(*e);
    TempDir d;
    auto pid = platform::system_spawner().spawn({"/bin/sleep", {"30"}, d.path().string()});
    if (!pid) std::_Exit(93);
    const Descriptors no_streams{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
    if (settled_descriptors(*pid, "sleep", no_streams) != no_streams) failed(1, "descriptors");
    const std::string proc = "/proc/" + std::to_string(*pid);
    const std::string limits = read_file(proc + "/limits");
    if (limits != found) failed(2, "limits:\n" + limits + "instead of\n" + found);
    std::set<std::string> child_env;
    std::istringstream in(read_file(proc + "/environ"));
    for (std::string kv; std::getline(in, kv, '\0');) child_env.insert(kv);
    if (child_env != env) failed(4, "environment");
    std::error_code ec;
    if (fs::read_symlink(proc + "/cwd", ec) != d.path()) failed(8, "working folder");
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    if (!wait_gone(*pid)) failed(16, "not reaped");
    // The launcher keeps its own raised limit.
    if (read_file("/proc/self/limits") == found) failed(32, "the launcher's limit went back");
    std::_Exit(failures);
}

TEST(Process, AStartedProgramGetsTheLimitsFoundAtStartItsEnvironmentAndNoDescriptors) {
    rlimit was{};
    ::getrlimit(RLIMIT_NOFILE, &was);
    if (was.rlim_max != RLIM_INFINITY && was.rlim_max <= 1024) GTEST_SKIP() << "no room under the hard limit";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(spawns_after_the_raise(), ::testing::ExitedWithCode(0), "");
}

TEST(Process, TableIsRightAboutRunningAndEndedGames) {
    TempDir d;
    auto prog = script(d, "sleep 30\n");
    auto pid = platform::system_spawner().spawn({prog.string(), {}, d.path().string()});
    ASSERT_TRUE(pid);
    EXPECT_TRUE(platform::system_process_table().exists(*pid));
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    EXPECT_TRUE(wait_gone(*pid));  // reaped: no zombie left in /proc
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(*pid) + "/stat") &&
                 read_file("/proc/" + std::to_string(*pid) + "/stat").find(") Z") != std::string::npos);
    EXPECT_TRUE(platform::system_process_table().exists(static_cast<std::uint32_t>(::getpid())));
    EXPECT_FALSE(platform::system_process_table().exists(0));

    auto missing = platform::system_spawner().spawn({(d / "nope").string(), {}, d.path().string()});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(platform::headless_display().current_monitor_size());
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// The run bit of a downloaded game: set on the game's own regular file only, never through a
// link or on anything outside the folder, and a file that has it is left untouched.
TEST(Process, MakeRunnableMarksOnlyTheGamesOwnRegularFile) {
    const std::string exe = "Game/Bin/Realm.exe";
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder, const fs::path& outside)> plant;
        std::string relative;
        std::string error;  // empty: success
        mode_t mode;        // of what folder/relative names afterwards (0: not looked at)
    };
    const auto file = [&](mode_t m) {
        return [&exe, m](const fs::path& f, const fs::path&) {
            write_file(f / exe, "#!/bin/sh\n");
            ::chmod((f / exe).c_str(), m);
        };
    };
    const Case cases[] = {
        {"a downloaded file gets the run bits of its read bits", file(0644), exe, "", 0755},
        {"an owner-only file stays owner-only", file(0600), exe, "", 0700},
        {"a file nobody may read gets no run bit", file(0200), exe, "", 0200},
        {"a link in the game's place is refused, its target untouched",
         [&](const fs::path& f, const fs::path& out) {
             fs::create_directories((f / exe).parent_path());
             fs::create_symlink(out / "secret", f / exe);
         },
         exe, "Too many levels of symbolic links (os error 40)", 0},
        {"a linked folder on the way is refused, the file beyond untouched",
         [&](const fs::path& f, const fs::path& out) {
             fs::create_directories(f / "Game");
             write_file(out / "Realm.exe", "x");
             ::chmod((out / "Realm.exe").c_str(), 0600);
             fs::create_symlink(out, f / "Game/Bin");
         },
         exe, "Too many levels of symbolic links (os error 40)", 0600},
        {"a FIFO is refused at once",
         [&](const fs::path& f, const fs::path&) {
             fs::create_directories((f / exe).parent_path());
             ::mkfifo((f / exe).c_str(), 0644);
         },
         exe, "Permission denied (os error 13)", 0644},
        {"a folder is refused",
         [&](const fs::path& f, const fs::path&) { fs::create_directories(f / exe); }, exe,
         "Is a directory (os error 21)", 0},
        {"a missing game", [](const fs::path&, const fs::path&) {}, exe, "No such file or directory (os error 2)", 0},
        {"a path that climbs out is refused", file(0644), "Game/../../outside/secret", "Invalid argument (os error 22)", 0600},
        {"an absolute path is refused", file(0644), "/etc/hostname", "Invalid argument (os error 22)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const fs::path folder = d / "1.0.0", outside = d / "outside";
        fs::create_directories(folder);
        write_file(outside / "secret", "private");
        ::chmod((outside / "secret").c_str(), 0600);
        c.plant(folder, outside);
        auto st = platform::system_spawner().make_runnable(folder.string(), c.relative);
        if (c.error.empty()) {
            EXPECT_TRUE(st) << st.error();
        } else {
            EXPECT_EQ(st ? "" : st.error(), c.error);
        }
        if (c.mode) {
            EXPECT_EQ(mode_of(folder / c.relative), c.mode);
        }
        EXPECT_EQ(mode_of(outside / "secret"), 0600u);
    }
}

TEST(Process, AMarkedGameIsLeftAloneAndStarts) {
    TempDir d;
    write_file(d / "1.0.0/Bin/game.sh", "#!/bin/sh\necho started > \"$(dirname \"$0\")/out.log\"\n");
    const fs::path game = d / "1.0.0/Bin/game.sh";
    ::chmod(game.c_str(), 0644);
    auto before = platform::system_spawner().spawn({game.string(), {}, game.parent_path().string()});
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(), "Permission denied (os error 13)");

    ASSERT_TRUE(platform::system_spawner().make_runnable((d / "1.0.0").string(), "Bin/game.sh"));
    struct stat marked {};
    ::stat(game.c_str(), &marked);
    // A second call changes nothing, not even the change time a file watcher would report.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(platform::system_spawner().make_runnable((d / "1.0.0").string(), "Bin/game.sh"));
    struct stat again {};
    ::stat(game.c_str(), &again);
    EXPECT_EQ(again.st_ctim.tv_sec, marked.st_ctim.tv_sec);
    EXPECT_EQ(again.st_ctim.tv_nsec, marked.st_ctim.tv_nsec);

    auto pid = platform::system_spawner().spawn({game.string(), {}, game.parent_path().string()});
    ASSERT_TRUE(pid) << pid.error();
    ASSERT_TRUE(wait_gone(*pid));
    EXPECT_EQ(read_file(game.parent_path() / "out.log"), "started\n");
}

TEST(FileAttrs, ReadOnlyIsTheWriteBits) {
    TempDir d;
    write_file(d / "a.ini", "x");
    ::chmod((d / "a.ini").c_str(), 0664);
    auto mode = [&] {
        struct stat st {};
        ::stat((d / "a.ini").c_str(), &st);
        return st.st_mode & 07777;
    };
    EXPECT_FALSE(*platform::is_read_only((d / "a.ini").string()));
    ASSERT_TRUE(platform::set_read_only((d / "a.ini").string(), true));
    EXPECT_EQ(mode(), 0444u);
    EXPECT_TRUE(*platform::is_read_only((d / "a.ini").string()));
    ASSERT_TRUE(platform::set_read_only((d / "a.ini").string(), false));
    EXPECT_EQ(mode(), 0644u);  // the owner only gets write access back
    EXPECT_FALSE(platform::set_read_only((d / "none").string(), true));

    // A link is refused, never followed: the file it leads to keeps its bits. So is a folder.
    fs::create_symlink(d / "a.ini", d / "link.ini");
    EXPECT_EQ(platform::set_read_only((d / "link.ini").string(), true).error(),
              "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(mode(), 0644u);
    ASSERT_TRUE(platform::set_read_only((d / "a.ini").string(), true));
    EXPECT_FALSE(platform::set_read_only((d / "link.ini").string(), false));
    EXPECT_EQ(mode(), 0444u);
    fs::create_directory(d / "folder.ini");
    EXPECT_FALSE(platform::set_read_only((d / "folder.ini").string(), true));
    // Clearing leaves a file that is writable already as it is.
    ::chmod((d / "a.ini").c_str(), 0464);
    ASSERT_TRUE(platform::set_read_only((d / "a.ini").string(), false));
    EXPECT_EQ(mode(), 0464u);
}

}  // namespace
}  // namespace pw::test
