// Folders and files through open handles: no link followed, no special file opened, exclusive
// creation, replacement by rename, hard links, positioned reads and writes, walks.
#include "platform/dir.hpp"

#include "common/test_app.hpp"
#include "platform/file_attrs.hpp"
#include "platform/file_io.hpp"
#include "platform/fs_scope.hpp"
#include "platform/library.hpp"
#include "platform/process.hpp"
#include "platform/watcher.hpp"
#include "support/lane_thread.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <future>
#include <set>

namespace pw::test {
namespace {

using platform::Dir;
using platform::FileKind;

std::uint32_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

std::uint32_t umask_now() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

Dir open_dir(const fs::path& p) {
    auto d = Dir::open(p.string());
    EXPECT_TRUE(d) << d.error();
    return std::move(*d);
}

// Runs `f` on a thread of its own and waits at most 10 s: a call that blocks fails the test
// instead of hanging it.
template <class F>
auto within_10s(F f) -> std::optional<decltype(f())> {
    auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
    auto result = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
    return result.get();
}

// A folder holding one of each kind of file, and a private file outside it that links lead to.
class Kinds : public ::testing::Test {
protected:
    TempDir t;
    fs::path in = t / "in";
    fs::path outside = t / "outside";

    void SetUp() override {
        write_file(outside / "private.txt", "secret");
        ::chmod((outside / "private.txt").c_str(), 0600);
        fs::create_directories(outside / "folder");
        write_file(in / "file.ini", "content");
        ::chmod((in / "file.ini").c_str(), 0644);
        fs::create_directories(in / "folder");
        fs::create_symlink(outside / "private.txt", in / "link-to-file");
        fs::create_symlink(outside / "folder", in / "link-to-folder");
        fs::create_symlink(t / "nowhere", in / "dangling");
        fs::create_symlink("/dev/zero", in / "link-to-zero");
        ASSERT_EQ(::mkfifo((in / "fifo").c_str(), 0644), 0);
        int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string sock = (in / "socket").string();
        ASSERT_LT(sock.size(), sizeof addr.sun_path);
        std::copy(sock.begin(), sock.end(), addr.sun_path);
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(s);
    }
};

TEST_F(Kinds, OnlyARegularFileIsOpenedAndOnlyAFolderEntered) {
    const std::string link = "Is a symbolic link, not a regular file";
    struct Case {
        std::string name;
        FileKind kind;
        std::string as_file;    // open_file's error ("" when it opens)
        std::string as_folder;  // open_dir's error
        ErrKind err_kind = ErrKind::Refused;  // the kind of both errors
    } cases[] = {
        {"file.ini", FileKind::Regular, "", "Not a directory (os error 20)"},
        {"folder", FileKind::Directory, "Is a directory (os error 21)", ""},
        {"link-to-file", FileKind::Link, link, "Is a symbolic link, not a folder"},
        {"link-to-folder", FileKind::Link, link, "Is a symbolic link, not a folder"},
        {"dangling", FileKind::Link, link, "Is a symbolic link, not a folder"},
        {"link-to-zero", FileKind::Link, link, "Is a symbolic link, not a folder"},
        {"fifo", FileKind::Fifo, "Is a FIFO, not a regular file", "Not a directory (os error 20)"},
        {"socket", FileKind::Socket, "Is a socket, not a regular file", "Not a directory (os error 20)"},
        {"missing", FileKind::Other, "No such file or directory (os error 2)", "No such file or directory (os error 2)",
         ErrKind::NotFound},
    };
    Dir dir = open_dir(in);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stat = dir.stat(c.name);
        if (c.name != "missing") {
            ASSERT_TRUE(stat) << stat.error();
            EXPECT_EQ(stat->kind, c.kind);
        }
        EXPECT_EQ(dir.exists(c.name), c.name != "missing");
        for (auto access : {platform::Access::Read, platform::Access::Write, platform::Access::ReadWrite}) {
            auto f = within_10s([&] { return dir.open_file(c.name, access); });
            ASSERT_TRUE(f) << "open_file blocked";
            EXPECT_EQ(f->ok() ? "" : f->error(), c.as_file);
            if (!f->ok()) {
                EXPECT_EQ(f->kind(), c.err_kind);
            }
        }
        auto read = within_10s([&] { return dir.read_file(c.name, 1 << 20); });
        ASSERT_TRUE(read) << "read_file blocked";
        EXPECT_EQ(read->ok() ? "" : read->error(), c.as_file);
        auto sub = dir.open_dir(c.name);
        EXPECT_EQ(sub.ok() ? "" : sub.error(), c.as_folder);
        if (!sub.ok()) {
            EXPECT_EQ(sub.kind(), c.err_kind);
        }
        // A folder on the way keeps the kind under the name it is given.
        auto deeper = dir.open_dirs(c.name + "/below", false);
        if (!sub.ok()) {
            ASSERT_FALSE(deeper);
            EXPECT_EQ(deeper.error(), (in / c.name).string() + ": " + c.as_folder);
            EXPECT_EQ(deeper.kind(), c.err_kind);
        }
        if (c.err_kind == ErrKind::NotFound) {
            EXPECT_EQ(sub.err().cause, "No such file or directory (os error 2)");
            EXPECT_EQ(deeper.err().cause, "No such file or directory (os error 2)");
        }
        if (c.kind != FileKind::Regular && c.name != "missing" && c.kind != FileKind::Directory) {
            EXPECT_EQ(dir.set_read_only(c.name, true).error(), c.as_file);
            platform::Dir::ReplaceOptions only;
            only.only_regular = true;
            EXPECT_EQ(dir.replace_file(c.name, "new", only).error(), c.as_file);
        }
    }
    EXPECT_EQ(*dir.read_file("file.ini", 100), "content");
    // Nothing the links lead to was touched, and no refused name was replaced.
    EXPECT_EQ(read_file(outside / "private.txt"), "secret");
    EXPECT_EQ(mode_of(outside / "private.txt"), 0600u);
    EXPECT_TRUE(fs::is_fifo(in / "fifo"));
    EXPECT_EQ(fs::read_symlink(in / "link-to-file"), outside / "private.txt");
}

// A file kept between attempts (a download's ".part"): opened or made, never through a link, and
// a special file in its place is refused without the open waiting on it.
TEST_F(Kinds, OpenOrCreateNeverFollowsALinkOrWaits) {
    const std::string loop = "Too many levels of symbolic links (os error 40)";
    struct Case {
        std::string name;
        std::string error;  // "" when it opens
        bool refused = false;
    } cases[] = {
        {"file.ini", ""},
        {"new.part", ""},
        {"folder", "Is a directory (os error 21)"},
        {"link-to-file", loop},
        {"link-to-folder", loop},
        {"dangling", loop},
        {"link-to-zero", loop},
        {"fifo", "Is a FIFO, not a regular file", true},
        {"socket", "No such device or address (os error 6)"},
    };
    Dir dir = open_dir(in);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = within_10s([&] { return dir.open_or_create(c.name, false, 0644); });
        ASSERT_TRUE(f) << "open_or_create blocked";
        EXPECT_EQ(f->ok() ? "" : f->error(), c.error);
        if (!f->ok()) {
            EXPECT_EQ(f->kind() == ErrKind::Refused, c.refused);
        }
    }
    EXPECT_EQ(read_file(in / "file.ini"), "content");
    EXPECT_EQ(mode_of(in / "new.part"), 0644u & ~umask_now());
    EXPECT_FALSE(fs::exists(t / "nowhere"));
    EXPECT_EQ(read_file(outside / "private.txt"), "secret");

    // Kept bytes stay unless asked to go; writes land at their place.
    auto kept = dir.open_or_create("file.ini", false);
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_TRUE(kept->write_at(7, "+more"));
    EXPECT_EQ(*kept->read_all(100), "content+more");
    auto emptied = dir.open_or_create("file.ini", true);
    ASSERT_TRUE(emptied) << emptied.error();
    EXPECT_EQ(emptied->info()->size, 0u);
    EXPECT_EQ(emptied->info()->kind, FileKind::Regular);
}

TEST_F(Kinds, ListingAndWalkingNeverEnterALink) {
    write_file(in / "folder/deep/a.ini", "a");
    write_file(in / "folder/b.ini", "b");
    write_file(outside / "folder/outside.ini", "o");
    Dir dir = open_dir(in);

    auto list = dir.list();
    ASSERT_TRUE(list) << list.error();
    std::map<std::string, FileKind> kinds;
    for (const auto& e : *list) kinds[e.name] = e.kind;
    EXPECT_EQ(kinds, (std::map<std::string, FileKind>{{"dangling", FileKind::Link},
                                                       {"fifo", FileKind::Fifo},
                                                       {"file.ini", FileKind::Regular},
                                                       {"folder", FileKind::Directory},
                                                       {"link-to-file", FileKind::Link},
                                                       {"link-to-folder", FileKind::Link},
                                                       {"link-to-zero", FileKind::Link},
                                                       {"socket", FileKind::Socket}}));

    std::vector<std::string> seen;
    ASSERT_TRUE(dir.walk([&](const std::string& rel, const platform::DirEntry&) {
        seen.push_back(rel);
        return Dir::Walk::Continue;
    }));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"dangling", "fifo", "file.ini", "folder", "folder/b.ini", "folder/deep",
                                              "folder/deep/a.ini", "link-to-file", "link-to-folder", "link-to-zero",
                                              "socket"}));

    // Skip keeps a folder closed; Stop ends the walk at once.
    seen.clear();
    ASSERT_TRUE(dir.walk([&](const std::string& rel, const platform::DirEntry& e) {
        seen.push_back(rel);
        return e.name == "deep" ? Dir::Walk::Skip : Dir::Walk::Continue;
    }));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "folder/deep/a.ini"), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "folder/b.ini"), 1);
    int visits = 0;
    ASSERT_TRUE(dir.walk([&](const std::string&, const platform::DirEntry&) {
        ++visits;
        return Dir::Walk::Stop;
    }));
    EXPECT_EQ(visits, 1);
}

TEST(DirPaths, FoldersOnTheWayAreMadeButNeverFollowed) {
    TempDir t;
    fs::create_directories(t / "root");
    fs::create_directories(t / "outside");
    Dir root = open_dir(t / "root");

    auto made = root.open_dirs("a//./b/c", true);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->path(), (t / "root/a/b/c").string());
    EXPECT_TRUE(fs::is_directory(t / "root/a/b/c"));
    ASSERT_TRUE(made->replace_file("x.ini", "x", {}));
    EXPECT_EQ(read_file(t / "root/a/b/c/x.ini"), "x");
    EXPECT_TRUE(root.open_dirs("a/b/c", false));

    // A linked folder on the way is refused, created or not, and nothing is made where it leads.
    fs::create_symlink(t / "outside", t / "root/a/linked");
    for (bool create : {false, true}) {
        auto r = root.open_dirs("a/linked/d", create);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), (t / "root/a/linked").string() + ": Is a symbolic link, not a folder");
    }
    EXPECT_TRUE(fs::is_empty(t / "outside"));

    const std::pair<std::string, std::string> refused[] = {
        {"a/../..", (t / "root/a/..").string() + ": Invalid argument (os error 22)"},
        {"nope/x", (t / "root/nope").string() + ": No such file or directory (os error 2)"},
    };
    for (const auto& [rel, text] : refused) EXPECT_EQ(root.open_dirs(rel, false).error(), text) << rel;
    EXPECT_EQ(root.open_dirs("a/b/c/x.ini/y", true).error(),
              (t / "root/a/b/c/x.ini").string() + ": Not a directory (os error 20)");

    // Names are single plain names.
    for (const char* bad : {"", ".", "..", "a/b", "/etc"}) {
        EXPECT_EQ(root.open_file(bad).error(), "Invalid argument (os error 22)") << bad;
        EXPECT_EQ(root.open_dir(bad).error(), "Invalid argument (os error 22)") << bad;
        EXPECT_FALSE(root.replace_file(bad, "x", {})) << bad;
    }
    EXPECT_EQ(Dir::open((t / "none").string()).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(Dir::open((t / "root/a/b/c/x.ini").string()).error(), "Not a directory (os error 20)");
}

TEST(DirFiles, CreateRenameLinkRemove) {
    TempDir t;
    fs::create_directories(t / "a");
    fs::create_directories(t / "b");
    write_file(t / "outside.txt", "kept");
    Dir a = open_dir(t / "a");
    Dir b = open_dir(t / "b");

    auto f = a.create_file("new.bin", 0640);
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(mode_of(t / "a/new.bin"), 0640u & ~umask_now());
    // Exclusive: an existing file, or a link (dangling or not), is never opened or written.
    fs::create_symlink(t / "outside.txt", t / "a/link");
    fs::create_symlink(t / "gone.txt", t / "a/dangling");
    for (const char* name : {"new.bin", "link", "dangling"})
        EXPECT_EQ(a.create_file(name).error(), "File exists (os error 17)") << name;
    EXPECT_EQ(read_file(t / "outside.txt"), "kept");
    EXPECT_FALSE(fs::exists(t / "gone.txt"));

    // Positioned writes and reads.
    ASSERT_TRUE(f->write_at(4, "world"));
    ASSERT_TRUE(f->write_at(0, "helo"));
    char buf[16] = {};
    auto n = f->read_at(2, buf, sizeof buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buf, *n), "loworld");
    EXPECT_EQ(*f->read_at(9, buf, 4), 0u);
    EXPECT_EQ(f->info()->size, 9u);
    ASSERT_TRUE(f->truncate(4));
    ASSERT_TRUE(f->sync());
    EXPECT_EQ(*f->read_all(100), "helo");
    ASSERT_TRUE(f->close());
    EXPECT_FALSE(f->is_open());

    // A hard link is the same file; a link under the name is linked itself, not its target.
    ASSERT_TRUE(a.link("new.bin", b, "hard.bin"));
    EXPECT_EQ(a.stat("new.bin")->inode, b.stat("hard.bin")->inode);
    ASSERT_TRUE(a.link("link", b, "link-copy"));
    EXPECT_TRUE(fs::is_symlink(t / "b/link-copy"));
    EXPECT_EQ(a.link("none", b, "x").error(), "No such file or directory (os error 2)");

    // Renaming replaces the name, and moves a link as a link.
    write_file(t / "b/old.bin", "old");
    ASSERT_TRUE(a.rename("new.bin", b, "old.bin"));
    EXPECT_EQ(read_file(t / "b/old.bin"), "helo");
    ASSERT_TRUE(a.rename("link", b, "moved-link"));
    EXPECT_EQ(fs::read_symlink(t / "b/moved-link"), t / "outside.txt");

    ASSERT_TRUE(b.remove("moved-link"));
    EXPECT_EQ(read_file(t / "outside.txt"), "kept");
    EXPECT_EQ(b.remove("moved-link").error(), "No such file or directory (os error 2)");
    ASSERT_TRUE(b.make_dir("sub"));
    EXPECT_EQ(b.make_dir("sub").error(), "File exists (os error 17)");
    EXPECT_FALSE(b.remove("sub"));
    ASSERT_TRUE(b.remove_dir("sub"));
    ASSERT_TRUE(b.sync());
}

// An unnamed file is seen by no one until it is linked under a name, which it never replaces,
// and goes away with its handle when it never is.
TEST(DirFiles, UnnamedFileLinkedOnceWhole) {
    TempDir t;
    fs::create_directories(t / "a");
    Dir a = open_dir(t / "a");
    auto made = a.make_unnamed(0640);
    ASSERT_TRUE(made) << made.error();
    if (!*made) GTEST_SKIP() << "this file system has no unnamed files";
    platform::File& f = **made;
    ASSERT_TRUE(f.write_at(0, "whole"));
    EXPECT_TRUE(fs::is_empty(t / "a"));
    write_file(t / "a/taken.bin", "kept");
    EXPECT_EQ(a.link_unnamed(f, "taken.bin").error(), "File exists (os error 17)");
    EXPECT_EQ(read_file(t / "a/taken.bin"), "kept");
    EXPECT_FALSE(a.link_unnamed(f, "../out.bin"));
    ASSERT_TRUE(a.link_unnamed(f, "new.bin"));
    EXPECT_EQ(read_file(t / "a/new.bin"), "whole");
    EXPECT_EQ(mode_of(t / "a/new.bin"), 0640u & ~umask_now());
    ASSERT_TRUE(f.close());
    EXPECT_EQ(read_file(t / "a/new.bin"), "whole");

    auto gone = a.make_unnamed();
    ASSERT_TRUE(gone && *gone);
    ASSERT_TRUE((*gone)->write_at(0, "never named"));
    ASSERT_TRUE((*gone)->close());
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(t / "a")) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"new.bin", "taken.bin"}));
}

TEST(DirFiles, ReadsAreBounded) {
    TempDir t;
    fs::create_directories(t / "d");
    write_file(t / "d/exact", std::string(1000, 'x'));
    write_file(t / "d/over", std::string(1001, 'x'));
    Dir d = open_dir(t / "d");
    EXPECT_EQ(d.read_file("exact", 1000)->size(), 1000u);
    EXPECT_EQ(d.read_file("over", 1000).error(), "Is larger than 1000 bytes");
    // A sparse file of 17 MiB is refused after reading 16 MiB and one byte, not read whole.
    {
        auto big = d.create_file("big");
        ASSERT_TRUE(big->truncate(17u << 20));
    }
    EXPECT_EQ(d.read_file("big", 16u << 20).error(), "Is larger than 16 MiB");
    EXPECT_EQ(platform::too_large_text(3u << 20), "Is larger than 3 MiB");
    EXPECT_EQ(platform::too_large_text((1u << 20) + 1), "Is larger than 1048577 bytes");
}

TEST(DirFiles, StatAndReadOnly) {
    TempDir t;
    write_file(t / "d/a.ini", "abc");
    ::chmod((t / "d/a.ini").c_str(), 0664);
    fs::create_symlink(t / "d/a.ini", t / "d/link.ini");
    Dir d = open_dir(t / "d");

    auto info = d.stat("a.ini");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, FileKind::Regular);
    EXPECT_EQ(info->size, 3u);
    EXPECT_EQ(info->permissions, 0664u);
    EXPECT_FALSE(info->read_only());
    EXPECT_GT(info->modified_ns, 0);
    EXPECT_EQ(d.info()->kind, FileKind::Directory);
    EXPECT_EQ(platform::stat_path((t / "d/link.ini").string(), false)->kind, FileKind::Link);
    EXPECT_EQ(platform::stat_path((t / "d/link.ini").string(), true)->inode, info->inode);
    EXPECT_EQ(platform::stat_path((t / "d/none").string(), true).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(platform::stat_path(std::string("a\0b", 3), true).error(), "Invalid argument (os error 22)");

    ASSERT_TRUE(d.set_read_only("a.ini", true));
    EXPECT_EQ(mode_of(t / "d/a.ini"), 0444u);
    EXPECT_TRUE(d.stat("a.ini")->read_only());
    ASSERT_TRUE(d.set_read_only("a.ini", false));
    EXPECT_EQ(mode_of(t / "d/a.ini"), 0644u);  // the owner alone gets write access back
    ::chmod((t / "d/a.ini").c_str(), 0464);
    ASSERT_TRUE(d.set_read_only("a.ini", false));
    EXPECT_EQ(mode_of(t / "d/a.ini"), 0464u);  // writable already: unchanged
    auto f = d.open_file("a.ini");
    ASSERT_TRUE(f->set_read_only(true));
    EXPECT_EQ(mode_of(t / "d/a.ini"), 0444u);
}

// A process that has ended, for temporary files it left.
pid_t ended_pid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST(DirFiles, ReplaceByRename) {
    TempDir t;
    write_file(t / "d/game.ini", "old");
    ::chmod((t / "d/game.ini").c_str(), 0640);
    write_file(t / "outside.ini", "outside");
    ::chmod((t / "outside.ini").c_str(), 0600);
    fs::create_symlink(t / "outside.ini", t / "d/link.ini");
    const std::string orphan = ".game.ini.tmp-" + std::to_string(ended_pid()) + "-0";
    const std::string mine = ".game.ini.tmp-" + std::to_string(::getpid()) + "-999";
    write_file(t / "d" / orphan, "left by an ended run");
    write_file(t / "d" / mine, "still being written");
    Dir d = open_dir(t / "d");

    // Stopped before the rename: the old file is whole and a temporary file beside it holds the
    // new bytes.
    Dir::ReplaceOptions keep;
    keep.keep_mode = true;
    keep.durable = true;
    keep.before_rename = [&] {
        EXPECT_EQ(read_file(t / "d/game.ini"), "old");
        std::size_t temps = 0;
        for (const auto& e : fs::directory_iterator(t / "d")) temps += e.path().filename().string().rfind(".game.ini.tmp-", 0) == 0;
        EXPECT_EQ(temps, 3u);
    };
    ASSERT_TRUE(d.replace_file("game.ini", "new", keep));
    EXPECT_EQ(read_file(t / "d/game.ini"), "new");
    EXPECT_EQ(mode_of(t / "d/game.ini"), 0640u);
    EXPECT_FALSE(fs::exists(t / "d" / orphan));
    EXPECT_TRUE(fs::exists(t / "d" / mine));

    // A link under the name: refused when only a regular file may be replaced, else replaced
    // itself; its target is never written either way.
    Dir::ReplaceOptions only;
    only.only_regular = true;
    EXPECT_EQ(d.replace_file("link.ini", "x", only).error(), "Is a symbolic link, not a regular file");
    EXPECT_TRUE(fs::is_symlink(t / "d/link.ini"));
    ASSERT_TRUE(d.replace_file("link.ini", "x", {}));
    EXPECT_FALSE(fs::is_symlink(t / "d/link.ini"));
    EXPECT_EQ(read_file(t / "outside.ini"), "outside");
    EXPECT_EQ(mode_of(t / "outside.ini"), 0600u);

    // A failed rename (a folder under the name) leaves no temporary file.
    write_file(t / "d/folder.ini/inside", "x");
    EXPECT_EQ(d.replace_file("folder.ini", "x", {}).error(), "Is a directory (os error 21)");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(t / "d")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{mine, "folder.ini", "game.ini", "link.ini"}));

    auto tmp = d.write_temp("other.ini", "bytes");
    ASSERT_TRUE(tmp);
    EXPECT_EQ(tmp->rfind(".other.ini.tmp-" + std::to_string(::getpid()) + "-", 0), 0u);
    EXPECT_EQ(read_file(t / "d" / *tmp), "bytes");
}

// A file by its path: every kind opens at once (links followed), and reading one that would
// wait (a FIFO without a writer, one with a writer that sends nothing) fails or ends, never blocks.
TEST_F(Kinds, OpenedByPathNeverWaits) {
    struct Case {
        const char* name;
        FileKind kind;
    };
    for (const Case& c : std::vector<Case>{{"file.ini", FileKind::Regular},
                                           {"link-to-file", FileKind::Regular},
                                           {"link-to-zero", FileKind::Device},
                                           {"fifo", FileKind::Fifo}}) {
        SCOPED_TRACE(c.name);
        auto got = within_10s([&] {
            auto f = platform::File::open_path((in / c.name).string());
            if (!f) return std::string("open: ") + f.error();
            auto info = f->info();
            if (!info || info->kind != c.kind) return std::string("kind");
            char buf[16];
            auto n = f->read(buf, sizeof buf);
            return n ? std::string(buf, *n) : "read: " + n.error();
        });
        ASSERT_TRUE(got) << "blocked";
        if (c.kind == FileKind::Regular) {
            EXPECT_EQ(*got, c.name == std::string("file.ini") ? "content" : "secret");
        } else if (c.kind == FileKind::Device) {
            EXPECT_EQ(*got, std::string(16, '\0'));
        } else if (c.kind == FileKind::Fifo) {
            EXPECT_EQ(*got, "");  // no writer: the end at once
        }
    }
    EXPECT_EQ(platform::File::open_path((in / "dangling").string()).error(), "No such file or directory (os error 2)");
    // A writer that sends nothing: the read fails at once instead of waiting for it.
    int w = ::open((in / "fifo").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(w, 0);
    auto got = within_10s([&] {
        auto f = platform::File::open_path((in / "fifo").string());
        char buf[4];
        auto n = f ? f->read(buf, sizeof buf) : Result<std::size_t>(err(f.error()));
        return n ? std::string("read ") + std::to_string(*n) : n.error();
    });
    ::close(w);
    ASSERT_TRUE(got) << "blocked";
    EXPECT_EQ(*got, "Resource temporarily unavailable (os error 11)");
}

// find tells a missing name from what is there (links not followed); link_from_path follows a
// link at the path it links from and never writes through one at the new name.
TEST_F(Kinds, FindAndLinkFromAPath) {
    Dir d = open_dir(in);
    EXPECT_EQ((*d.find("link-to-file"))->kind, FileKind::Link);
    EXPECT_EQ((*d.find("file.ini"))->size, 7u);
    EXPECT_FALSE(*d.find("missing"));
    ASSERT_TRUE(d.link_from_path((in / "link-to-file").string(), "hard"));
    EXPECT_EQ((*d.find("hard"))->kind, FileKind::Regular);
    EXPECT_EQ((*d.find("hard"))->inode, (*platform::stat_path((outside / "private.txt").string(), false)).inode);
    EXPECT_EQ(d.link_from_path((in / "file.ini").string(), "dangling").error(), "File exists (os error 17)");
    EXPECT_EQ(d.link_from_path((in / "file.ini").string(), "../escape").error(), "Invalid argument (os error 22)");
    EXPECT_FALSE(fs::exists(t / "nowhere"));
}

// stat_below tells of a path below the folder what stat_path tells of the whole path, links on
// the way followed (and the last one with follow_links); a path that could climb out of the
// folder is refused without a look, whatever stands there.
TEST_F(Kinds, StatBelowTellsWhatTheWholePathTells) {
    write_file(in / "folder/deep.bin", "deep bytes");
    write_file(in / "..data", "a plain name");
    write_file(outside / "folder/beyond.txt", "beyond");
    Dir d = open_dir(in);
    const std::string missing = "No such file or directory (os error 2)";
    const std::string refused = "Invalid argument (os error 22)";
    struct Case {
        std::string rel;
        FileKind followed;      // the kind with links followed
        FileKind not_followed;  // and without (the last link itself)
        std::string error;      // "" when both modes read the metadata
    } cases[] = {
        {"file.ini", FileKind::Regular, FileKind::Regular, ""},
        {"folder", FileKind::Directory, FileKind::Directory, ""},
        {"folder/deep.bin", FileKind::Regular, FileKind::Regular, ""},
        {"./folder//deep.bin", FileKind::Regular, FileKind::Regular, ""},
        {"..data", FileKind::Regular, FileKind::Regular, ""},
        {"link-to-file", FileKind::Regular, FileKind::Link, ""},
        {"link-to-folder", FileKind::Directory, FileKind::Link, ""},
        {"link-to-folder/beyond.txt", FileKind::Regular, FileKind::Regular, ""},
        {"link-to-zero", FileKind::Device, FileKind::Link, ""},
        {"fifo", FileKind::Fifo, FileKind::Fifo, ""},
        {"socket", FileKind::Socket, FileKind::Socket, ""},
        {"missing", FileKind::Other, FileKind::Other, missing},
        {"folder/missing", FileKind::Other, FileKind::Other, missing},
        {"dangling/x", FileKind::Other, FileKind::Other, missing},
        {"file.ini/x", FileKind::Other, FileKind::Other, "Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        for (bool follow : {true, false}) {
            SCOPED_TRACE(c.rel + (follow ? " (followed)" : " (not followed)"));
            auto below = d.stat_below(c.rel, follow);
            auto whole = platform::stat_path((in / c.rel).string(), follow);
            ASSERT_EQ(below.ok(), whole.ok());
            if (follow) {  // open_below opens what File::open_path opens, or fails as it fails
                auto opened = d.open_below(c.rel);
                auto by_path = platform::File::open_path((in / c.rel).string());
                ASSERT_EQ(opened.ok(), by_path.ok());
                if (opened) EXPECT_EQ(opened->info()->inode, by_path->info()->inode);
                else EXPECT_EQ(opened.error(), by_path.error());
            }
            if (!below) {
                EXPECT_EQ(below.error(), c.error);
                EXPECT_EQ(below.error(), whole.error());
                EXPECT_EQ(below.kind(), whole.kind());
                continue;
            }
            EXPECT_EQ(c.error, "");
            EXPECT_EQ(below->kind, follow ? c.followed : c.not_followed);
            EXPECT_EQ(below->kind, whole->kind);
            EXPECT_EQ(below->size, whole->size);
            EXPECT_EQ(below->device, whole->device);
            EXPECT_EQ(below->inode, whole->inode);
            EXPECT_EQ(below->modified_ns, whole->modified_ns);
            EXPECT_EQ(below->permissions, whole->permissions);
        }
    }
    // A dangling link is found only as itself.
    EXPECT_EQ(d.stat_below("dangling", true).error(), missing);
    EXPECT_EQ(d.stat_below("dangling", false)->kind, FileKind::Link);
    EXPECT_EQ(d.stat_below("link-to-file", true)->size, 6u);

    // Refused, though most of these name a file that exists.
    for (const std::string& rel : {std::string(), std::string("/etc/hostname"), std::string(".."),
                                  std::string("../outside/private.txt"), std::string("folder/../file.ini"),
                                  std::string("folder/.."), std::string("folder/../../outside"),
                                  std::string("file.ini\0x", 10)}) {
        for (bool follow : {true, false}) {
            SCOPED_TRACE(rel);
            auto below = d.stat_below(rel, follow);
            ASSERT_FALSE(below);
            EXPECT_EQ(below.error(), refused);
            EXPECT_EQ(below.kind(), ErrKind::Refused);
            EXPECT_EQ(d.open_below(rel).kind(), ErrKind::Refused);
            EXPECT_EQ(d.link_below(d, rel, "linked").kind(), ErrKind::Refused);
        }
    }
    // The folder opened by a path that leads through a link is reached as that path is.
    fs::create_symlink(in, t / "link-to-in");
    Dir through = open_dir(t / "link-to-in");
    EXPECT_EQ(through.stat_below("folder/deep.bin", true)->inode, d.stat_below("folder/deep.bin", true)->inode);
}

// Borrowed handles are never closed through the borrower; a released one is the caller's.
TEST(DirFiles, BorrowReleaseAppendAndPermissions) {
    TempDir t;
    write_file(t / "f", "x");
    Dir d = open_dir(t.path());
    {
        Dir view = Dir::borrow(d.native_handle(), d.path());
        Dir moved = std::move(view);
        EXPECT_TRUE(moved.exists("f"));
    }
    EXPECT_TRUE(d.exists("f"));  // still open
    auto f = d.open_file("f", platform::Access::ReadWrite);
    ASSERT_TRUE(f) << f.error();
    { auto view = platform::File::borrow(f->native_handle()); }
    ASSERT_TRUE(f->set_permissions(0640));
    EXPECT_EQ(mode_of(t / "f"), 0640u);
    const std::intptr_t raw = f->release();
    EXPECT_FALSE(f->is_open());
    EXPECT_EQ(::fcntl(static_cast<int>(raw), F_GETFD) >= 0, true);  // released, not closed
    ::close(static_cast<int>(raw));

    // Appending: created 0644 less the umask, every write at the end.
    const std::string log = (t / "log").string();
    for (const char* line : {"one\n", "two\n"}) {
        auto a = platform::File::open_append(log);
        ASSERT_TRUE(a) << a.error();
        ASSERT_TRUE(a->append(line));
    }
    EXPECT_EQ(read_file(t / "log"), "one\ntwo\n");
    EXPECT_EQ(mode_of(t / "log"), 0644u & ~umask_now());
    EXPECT_EQ(platform::File::open_append((t / "no/such/log").string()).error(), "No such file or directory (os error 2)");
}

// File work of any kind, through any file function of the platform, ends the process on the
// I/O lanes' threads and on the runtime's timer, which only hand work on; elsewhere it runs.
TEST(DirThreads, EveryFileFunctionRefusesALaneOrTimerThread) {
    TempDir d;
    write_file(d / "f", "x");
    const std::string f = (d / "f").string(), folder = d.path().string();
    struct Case {
        const char* name;  // as the message names it
        std::function<void()> call;
    };
    const Case cases[] = {
        {"read_whole_file", [&] { (void)platform::read_whole_file(f); }},
        {"write_temp_beside", [&] { (void)platform::write_temp_beside(f, "y"); }},
        {"replace_file", [&] { (void)platform::replace_file(f, "y"); }},
        {"resolve_link_chain", [&] { (void)platform::resolve_link_chain(f); }},
        {"remove_orphan_temps", [&] { platform::remove_orphan_temps(f); }},
        {"is_read_only", [&] { (void)platform::is_read_only(f); }},
        {"set_read_only", [&] { (void)platform::set_read_only(f, true); }},
        {"stat_path", [&] { (void)platform::stat_path(f, true); }},
        {"make_folders", [&] { (void)platform::make_folders((d / "a/b").string()); }},
        {"Dir::open", [&] { (void)Dir::open(folder); }},
        {"File::open_path", [&] { (void)platform::File::open_path(f); }},
        {"FsScope::allows", [&] { (void)platform::FsScope(std::vector<std::string>{folder + "/**"}).allows(f); }},
        {"open_library", [] { (void)platform::open_library("libm.so.6"); }},
        {"watch_recursive", [&] { (void)platform::watch_recursive(folder, [](const platform::WatchEvent&) {}); }},
        {"ProcessTable::exists", [] { (void)platform::system_process_table().exists(1); }},
        {"Paths::executable_path", [] { (void)platform::system_paths().executable_path(); }},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                mark_lane_thread();
                c.call();
            },
            std::string(c.name) + " on an I/O lane's thread: file work belongs on the blocking pool");
        EXPECT_DEATH(
            {
                mark_timer_thread();
                c.call();
            },
            std::string(c.name) + " on the runtime's timer thread");
    }
    for (const auto& c : cases) c.call();  // elsewhere each runs
}

}  // namespace
}  // namespace pw::test
