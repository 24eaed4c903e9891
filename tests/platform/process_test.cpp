// Starting a program detached, the process table after it ends, read-only attributes.
#include "platform/file_attrs.hpp"
#include "platform/process.hpp"

#include "common/test_app.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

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

TEST(Process, SpawnsWithArgumentsWorkingFolderAndNoStreams) {
    TempDir d;
    fs::path out = d / "out.txt";
    auto prog = script(d, "pwd > '" + out.string() + "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + out.string() +
                              "'; done\nls -l /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | sed 's/.*-> //' >> '" +
                              out.string() + "'\nls /proc/$$/fd | wc -l >> '" + out.string() + "'\n");
    auto pid = platform::system_spawner().spawn(
        {prog.string(), {"a?b=c", "two words", "$(touch x)", "'q'", ""}, prog.parent_path().string()});
    ASSERT_TRUE(pid) << pid.error();
    ASSERT_TRUE(wait_gone(*pid));
    EXPECT_EQ(read_file(out), prog.parent_path().string() + "\na?b=c\ntwo words\n$(touch x)\n'q'\n\n/dev/null\n/dev/null\n"
                                                              "/dev/null\n4\n");
    EXPECT_FALSE(fs::exists(prog.parent_path() / "x"));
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
