// The tamper check: arming, what the watcher records, the confirmation and its report.
#include "config/tamper.hpp"

#include "common/test_app.hpp"
#include "config/fake_backend.hpp"
#include "files/digest.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <future>

namespace pw::test {
namespace {

// Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and sticky
// bits, so results compare directly with octal modes such as 0444.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// O_CREAT without O_TRUNC writes nothing. On a new path it yields a creation event, and on an
// existing file it only opens and closes it.
void touch(const fs::path& p) { ::close(::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)); }

// One write call at offset 0, without truncating: one modification notification.
void overwrite(const fs::path& p, const std::string& bytes) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // pwrite replaces only the first bytes.size() bytes and leaves the rest in place. "X" over
    // "[Configuration]\r\ninput" therefore changes the content without shrinking the file.
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Each test gets a fresh fake backend, app folder and version tree. state is the app's
// FileWatcherState, which arm, entries and confirm all share; it holds the watcher, the watched
// path, the initial digests and the tampered list, each behind its own lock.
class Tamper : public ::testing::Test {
protected:
    FakeBackend backend;
    TestApp t{backend.api_url()};
    fs::path root = t.dir / "install";
    fs::path version = root / "5.0";
    fs::path config = version / "Vaded-Iredad/RealmGame/Config";
    std::shared_ptr<FileWatcherState> state = t.app.state<FileWatcherState>();

    void SetUp() override { make_tree(version); }

    static void make_tree(const fs::path& v) {
        fs::path c = v / "Vaded-Iredad/RealmGame/Config";
        // CRLF contents. Of these four INI files only DefaultInput.ini and RealmSystemSettings.ini
        // get digests, as the first test shows, though all four are made read-only.
        write_file(c / "DefaultInput.ini", "[Configuration]\r\ninput");
        write_file(c / "RealmSystemSettings.ini", "[SystemSettings]\r\nsystem");
        write_file(c / "DefaultGame.ini", "[A]\r\n");
        write_file(c / "RealmGame.ini", "[B]\r\n");
        write_file(v / "Vaded-Iredad/Binaries/Win64/Realm.exe", "exe");
    }

    Status arm(const fs::path& v) {
        // The config folder is the one hashed and made read-only. The version folder is the watch
        // root, so a change anywhere below it can be recorded.
        return config::arm_tamper_check((v / "Vaded-Iredad/RealmGame/Config").string(), v.string(), *state, t.log());
    }
    // Stops the running watcher (what it had queued is handled) and returns the list.
    std::vector<std::string> entries() {
        // The watcher is stopped before the list is read, so every change made earlier in the test
        // has been handled. Reading while it runs would race with its thread.
        if (auto& w = *state->watcher.lock()) w->stop();
        return *state->tampered_files->lock();
    }
    Result<JsonText> confirm(const std::string& user = "bob", const std::string& instance = "inst-1") {
        return sync_wait(config::confirm_verification_complete(*t.api(), t.log(), *state, user, instance));
    }
};

TEST_F(Tamper, ArmingHashesProtectsAndWatches) {
    write_file(config / "UPPER.INI", "x");
    write_file(config / "sub/deep.ini", "x");
    ::chmod((config / "DefaultGame.ini").c_str(), 0640);
    ASSERT_TRUE(arm(version));
    for (const char* f : {"DefaultInput.ini", "RealmSystemSettings.ini", "RealmGame.ini"})
        EXPECT_EQ(mode_of(config / f), 0444u) << f;
    EXPECT_EQ(mode_of(config / "DefaultGame.ini"), 0440u);
    // Both keep 0644: UPPER.INI because its extension is upper case, and sub/deep.ini because it
    // sits below the config folder rather than directly in it.
    EXPECT_EQ(mode_of(config / "UPPER.INI"), 0644u);
    EXPECT_EQ(mode_of(config / "sub/deep.ini"), 0644u);

    auto map = *state->initial_hashes->lock();
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map[(config / "DefaultInput.ini").string()], *files::hash_file((config / "DefaultInput.ini").string()));
    // Only the two protected files get a digest. Each digest equals files::hash_file's result for
    // that file and is 64 characters long.
    EXPECT_EQ(map[(config / "RealmSystemSettings.ini").string()].size(), 64u);
    EXPECT_EQ(*state->watched_path.lock(), version.string());
    EXPECT_TRUE(*state->watcher.lock());
    // One contiguous block pins the order of steps: hashing, then read-only, then starting the
    // watcher on the version path.
    EXPECT_NE(t.log_text().find("[Tamper-Check] Calculating initial hashes for protected INI files...\n"
                                "[Launch] Setting all INI files to read-only...\n"
                                "[Launch] All INI files are now read-only.\n"
                                "[Tamper-Check] Starting file watcher...\n"
                                "[Tamper-Check] File watcher is now active on path: " +
                                version.string() + "\n"),
              std::string::npos);

    // Off again clears the attribute of the INI files only, giving the owner write access.
    ASSERT_TRUE(config::set_config_ini_read_only(config.string(), false));
    // Clearing the attribute adds the owner write bit back, so 0444 becomes 0644. A missing folder
    // returns the OS error text with its number.
    EXPECT_EQ(mode_of(config / "DefaultInput.ini"), 0644u);
    EXPECT_EQ(config::set_config_ini_read_only((t.dir / "none").string(), true).error(),
              "No such file or directory (os error 2)");
}

// Arming reads and re-modes only the config folder's own regular files: a protected name that is
// a link or a FIFO gets no digest (and no wait), and neither a link's target nor a linked INI
// file's mode changes.
TEST_F(Tamper, ArmingNeverFollowsALinkOrOpensAFifo) {
    write_file(t.dir / "outside/private.ini", "private");
    ::chmod((t.dir / "outside/private.ini").c_str(), 0644);
    fs::remove(config / "DefaultInput.ini");
    fs::create_symlink(t.dir / "outside/private.ini", config / "DefaultInput.ini");
    fs::create_symlink(t.dir / "outside/private.ini", config / "Linked.ini");
    fs::remove(config / "RealmSystemSettings.ini");
    ASSERT_EQ(::mkfifo((config / "RealmSystemSettings.ini").c_str(), 0644), 0);

    // Arming runs on its own thread with a 10 s limit, because opening a FIFO for reading waits
    // for a writer. A blocked open then fails the test instead of hanging it.
    auto armed = std::async(std::launch::async, [&] { return arm(version); });
    ASSERT_EQ(armed.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "arming blocked";
    ASSERT_TRUE(armed.get());
    // DefaultInput.ini is now a link and RealmSystemSettings.ini a FIFO, so neither protected name
    // is a regular file. The digest map stays empty, yet arming still succeeds.
    EXPECT_TRUE(state->initial_hashes->lock()->empty());
    EXPECT_EQ(mode_of(t.dir / "outside/private.ini"), 0644u);
    EXPECT_EQ(read_file(t.dir / "outside/private.ini"), "private");
    EXPECT_EQ(mode_of(config / "RealmGame.ini"), 0444u);
    EXPECT_EQ(mode_of(config / "RealmSystemSettings.ini"), 0644u);  // a FIFO is no INI file to protect
}

TEST_F(Tamper, RecordsEachKindOfChange) {
    fs::create_directories(version / "EmptyDir");
    write_file(version / "data.pak", "d");
    write_file(version / "leaving.pak", "l");
    write_file(t.dir / "incoming.dll", "i");
    ASSERT_TRUE(arm(version));
    // The same bytes again: nothing. (The content is compared when the change is handled, so
    // this runs alone.)
    overwrite(config / "DefaultInput.ini", read_file(config / "DefaultInput.ini"));
    // entries stopped the watcher, which is why the next step arms again before making more
    // changes.
    EXPECT_EQ(entries(), std::vector<std::string>{});

    ASSERT_TRUE(arm(version));
    // Entries are appended in event order. Content Changed appears only for a protected file whose
    // new digest differs from its initial one.
    overwrite(config / "DefaultInput.ini", "X");   // Content Changed
    // DefaultGame.ini has no digest, so writing to it is recorded only as a Modified
    // (Other/Metadata) entry, the same kind as the chmod below.
    overwrite(config / "DefaultGame.ini", "[A]");  // not protected
    overwrite(config / "DefaultInput.ini", "Y");   // Content Changed again (the kernel merges only
                                                   // back-to-back equal notifications)
    touch(version / "Vaded-Iredad/Binaries/Win64/cheat.dll");
    ::chmod((version / "data.pak").c_str(), 0600);
    fs::remove(version / "EmptyDir");
    fs::remove(config / "RealmSystemSettings.ini");
    // A rename out of the watched tree is recorded as a removal, and a rename into it as a
    // creation.
    fs::rename(version / "leaving.pak", t.dir / "left.pak");
    fs::rename(t.dir / "incoming.dll", version / "incoming.dll");
    // Creating a folder adds no entry: the expected list has none for NewFolder or for the parents
    // made in the loop below, while removing EmptyDir does add one.
    fs::create_directories(version / "NewFolder");
    // Ignored below the version folder; the lower-case words are not the fragments.
    for (const char* p : {"Vaded-Iredad/RealmGame/Logs/x.txt", "game.log.1", "a/CacheData/x", "SaveCloud.bin",
                          "CrashReportClient/x", "AutoReportLog.txt", "WorkingDirectory/x", "logs.txt", "cache.bin"}) {
        fs::create_directories((version / p).parent_path());
        touch(version / p);
    }

    // Each entry is the full path followed by " (kind)", hence the trailing slash on both
    // prefixes.
    const std::string v = version.string() + "/";
    const std::string c = config.string() + "/";
    std::vector<std::string> expected = {
        c + "DefaultInput.ini (Content Changed)",
        c + "DefaultGame.ini (Modified (Other/Metadata))",
        c + "DefaultInput.ini (Content Changed)",
        v + "Vaded-Iredad/Binaries/Win64/cheat.dll (File/Folder Created)",
        v + "data.pak (Modified (Other/Metadata))",
        v + "EmptyDir (File/Folder Removed)",
        c + "RealmSystemSettings.ini (File/Folder Removed)",
        v + "leaving.pak (File/Folder Removed)",
        v + "incoming.dll (File/Folder Created)",
        v + "logs.txt (File/Folder Created)",
        v + "cache.bin (File/Folder Created)",
    };
    EXPECT_EQ(entries(), expected);
}

TEST_F(Tamper, NewFoldersAndTheirFilesAndReplacedProtectedFiles) {
    // same.ini holds exactly DefaultInput.ini's bytes. Renaming it over the protected file leaves
    // the digest unchanged, so no entry of any kind may name that file.
    write_file(t.dir / "same.ini", read_file(config / "DefaultInput.ini"));
    write_file(t.dir / "other.ini", "other");
    ASSERT_TRUE(arm(version));
    // Mods/Deep is made after arming, so the watcher has to start watching new folders for hack.u
    // to be seen. The folders themselves give no entry.
    fs::create_directories(version / "Mods/Deep");
    touch(version / "Mods/Deep/hack.u");
    fs::rename(t.dir / "same.ini", config / "DefaultInput.ini");  // replaced by the same content
    auto list = entries();
    EXPECT_NE(std::find(list.begin(), list.end(), (version / "Mods/Deep/hack.u").string() + " (File/Folder Created)"),
              list.end());
    for (const auto& e : list) {
        EXPECT_NE(e, (version / "Mods").string() + " (File/Folder Created)");
        EXPECT_EQ(e.find("DefaultInput.ini"), std::string::npos) << e;
    }
    ASSERT_TRUE(arm(version));
    // Replacing the file with other bytes yields exactly one Content Changed entry, not a removal
    // plus a creation.
    fs::rename(t.dir / "other.ini", config / "DefaultInput.ini");
    EXPECT_EQ(entries(), std::vector<std::string>{(config / "DefaultInput.ini").string() + " (Content Changed)"});
}

TEST_F(Tamper, FragmentsCountOnlyBelowTheVersionFolder) {
    // This watch root itself contains "Logs". Filtering looks only at the part below the root, so
    // new.bin is recorded while Logs.bin, below the root, is not.
    fs::path cloudy = t.dir / "Cloud Games/Logs/5.0";
    make_tree(cloudy);
    ASSERT_TRUE(arm(cloudy));
    touch(cloudy / "new.bin");
    touch(cloudy / "Logs.bin");
    EXPECT_EQ(entries(), std::vector<std::string>{(cloudy / "new.bin").string() + " (File/Folder Created)"});
}

TEST_F(Tamper, ReArmingStopsTheEarlierWatcherBeforeEmptyingTheList) {
    fs::path other = root / "6.0";
    make_tree(other);
    // before.bin is dropped when re-arming empties the list. old-folder.bin is not recorded
    // because the earlier watcher is already stopped; were it still running, it could add entries
    // to the freshly emptied list.
    ASSERT_TRUE(arm(version));
    touch(version / "before.bin");
    ASSERT_TRUE(arm(other));
    touch(version / "old-folder.bin");
    touch(other / "new-folder.bin");
    EXPECT_EQ(entries(), std::vector<std::string>{(other / "new-folder.bin").string() + " (File/Folder Created)"});
    EXPECT_EQ(*state->watched_path.lock(), other.string());

    // A folder that cannot be watched fails the arming with the watcher's text.
    fs::path gone = root / "7.0";
    fs::create_directories(gone / "Vaded-Iredad/RealmGame/Config");
    // The config folder exists but the watch root does not, so arming fails at the watch step with
    // the path and the OS error text.
    auto st = config::arm_tamper_check((gone / "Vaded-Iredad/RealmGame/Config").string(), (root / "nope").string(),
                                       *state, t.log());
    EXPECT_EQ(st.error(), "Failed to watch " + (root / "nope").string() + ": No such file or directory (os error 2)");
}

TEST_F(Tamper, WatcherErrorsAndOverflowsAreLogged) {
    // The context is built by hand and events are fed without a watcher thread. Error and Overflow
    // events are only logged, and a Create with no path or naming an existing folder adds nothing.
    config::WatchContext ctx{state->initial_hashes, state->tampered_files, version.string(), t.log()};
    config::handle_watch_event(ctx, {platform::WatchKind::Error, {}, "Failed to read notifications: boom"});
    config::handle_watch_event(ctx, {platform::WatchKind::Overflow, {}, ""});
    config::handle_watch_event(ctx, {platform::WatchKind::Create, {}, ""});
    config::handle_watch_event(ctx, {platform::WatchKind::Create, {version.string()}, ""});  // an existing folder
    EXPECT_TRUE(state->tampered_files->lock()->empty());
    std::string log = t.log_text();
    EXPECT_NE(log.find("[Tamper-Check] File watcher error: Failed to read notifications: boom\n"), std::string::npos);
    EXPECT_NE(log.find("[Tamper-Check] File watcher lost notifications (queue overflow); changes may be missing.\n"),
              std::string::npos);
}

TEST_F(Tamper, ConfirmationReportsAndKeepsTheEvidenceWhenTheReportFails) {
    if (!backend.client_works()) GTEST_SKIP() << "the HTTP client is not built in this tree yet";
    // Without a launch: no stop line, nothing detected.
    ASSERT_TRUE(confirm());
    ASSERT_TRUE(confirm());
    EXPECT_EQ(backend.bodies(), std::vector<std::string>(2, R"({"instance_id":"inst-1","tampering_detected":false,"username":"bob"})"));
    EXPECT_EQ(backend.content_types()[0], "application/json");

    ASSERT_TRUE(arm(version));
    touch(version / "a.bin");
    touch(version / "b.bin");
    touch(version / "c.bin");
    // On a 500 answer the watcher and watched path are cleared anyway, but the three entries stay
    // so that a later confirmation can report them.
    backend.status = 500;
    auto failed = confirm("eve", "inst-2");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "HTTP status server error (500 Internal Server Error) for url (" + backend.api_url() +
                                  "/server/confirm_verification)");
    EXPECT_FALSE(*state->watcher.lock());
    EXPECT_FALSE(*state->watched_path.lock());
    EXPECT_EQ(state->tampered_files->lock()->size(), 3u);  // kept for the retry

    // A redirect or not-found answer fails too and keeps the list. The 204 below succeeds and
    // empties it.
    for (int status : {302, 404}) {
        backend.status = status;
        EXPECT_FALSE(confirm("eve", "inst-2")) << status;
    }
    backend.status = 204;
    ASSERT_TRUE(confirm("eve", "inst-2"));
    EXPECT_TRUE(state->tampered_files->lock()->empty());
    auto bodies = backend.bodies();
    // Six posts in all: two for bob, then the 500, 302, 404 and 204 attempts for eve. Only the
    // last one is checked for content.
    ASSERT_EQ(bodies.size(), 6u);
    EXPECT_EQ(bodies[5], R"({"instance_id":"inst-2","tampering_detected":true,"username":"eve"})");

    std::string log = t.log_text();
    const std::string v = version.string() + "/";
    // find equal to rfind means the stop line appears once. Later confirmations, with no watcher
    // left, log no stop line.
    EXPECT_EQ(log.find("[Tamper-Check] File watcher stopped successfully."), log.rfind("[Tamper-Check] File watcher stopped successfully."));
    EXPECT_NE(log.find("[Tamper-Check] No file tampering detected for user 'bob'.\n"
                       "[Tamper-Check] No file tampering detected for user 'bob'.\n"),
              std::string::npos);
    // On detection, entries are logged numbered from 1 in list order, after the stop line and the
    // CRITICAL line and before the next CRITICAL line.
    EXPECT_NE(log.find("[Tamper-Check] File watcher stopped successfully.\n"
                       "[Tamper-Check] CRITICAL: File tampering detected for user 'eve'. Reporting to server.\n"
                       "[Tamper-Check]   -> [1] Tampered file: " + v + "a.bin (File/Folder Created)\n"
                       "[Tamper-Check]   -> [2] Tampered file: " + v + "b.bin (File/Folder Created)\n"
                       "[Tamper-Check]   -> [3] Tampered file: " + v + "c.bin (File/Folder Created)\n"
                       "[Tamper-Check] CRITICAL"),
              std::string::npos);

    // A backend that cannot be reached fails with the client's text and keeps the list too.
    touch(version / "d.bin");  // no watcher any more: not recorded
    // The 204 emptied the list, so this pushed entry is its only one. After the unreachable
    // backend fails, the list must still hold exactly that one entry.
    state->tampered_files->lock()->push_back("x (File/Folder Created)");
    TestApp offline("http://127.0.0.1:9/api");
    auto st = sync_wait(config::confirm_verification_complete(*offline.api(), t.log(), *state, "eve", "inst-3"));
    ASSERT_FALSE(st);
    EXPECT_EQ(state->tampered_files->lock()->size(), 1u);
}

}  // namespace
}  // namespace pw::test
