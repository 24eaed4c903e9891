/*
 * Tests glob pattern matching and the launcher's file-system scope. The glob cases show that "**"
 * spans zero or more folders but not the folder itself, that "*" and "?" stay within one segment,
 * and that bracket sets, including negated ones, match single characters while braces are literal.
 * The scope test builds a temporary tree with a symlink pointing outside it. It then expects the
 * launcher scope to hold seven patterns and to refuse parent-directory escapes, outward links,
 * relative paths and the empty path.
 */
#include "platform/fs_scope.hpp"

#include "common/test_app.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace pw::platform {
namespace {

TEST(GlobMatch, Patterns) {
    struct Case {
        const char* pattern;
        const char* path;
        bool match;
    };
    const Case cases[] = {
        {"/r", "/r", true},
        {"/r", "/r/x", false},
        {"/r/**", "/r/x", true},
        {"/r/**", "/r/a/b/c.txt", true},
        {"/r/**", "/r", false},
        {"/r/**", "/rx/a", false},
        {"/c/*", "/c/settings.json", true},
        {"/c/*", "/c/sub/settings.json", false},
        {"/h/Games/Pellwick/**", "/h/Games/Pellwick/1.0/x.ini", true},
        {"/h/Games/Pellwick/**", "/h/Games/Other/x", false},
        {"/a/**/b.txt", "/a/b.txt", true},
        {"/a/**/b.txt", "/a/x/y/b.txt", true},
        {"/a/*.zip", "/a/game.zip", true},
        {"/a/*.zip", "/a/game.zip/x", false},
        {"/a/?", "/a/b", true},
        {"/a/?", "/a/bc", false},
        {"/a/[xy]", "/a/y", true},
        {"/a/[!xy]", "/a/y", false},
        // "{" and "}" are plain characters; "[glob]" is one of g, l, o, b.
        {"{[glob]}/**/Pellwick.exe", "{g}/x/Pellwick.exe", true},
        {"{[glob]}/**/Pellwick.exe", "/home/p/Pellwick.exe", false},
        {"{[glob]}/**/*.zip", "/tmp/a.zip", false},
    };
    for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.path), c.match) << c.pattern << " ~ " << c.path;
}

TEST(GlobMatch, EscapedFolderNamesMatchOnlyThemselves) {
    // After escaping, brackets and star in the folder name are plain characters, so only that
    // exact name matches.
    EXPECT_TRUE(glob_match(glob_escape("/we[i]rd*dir") + "/**", "/we[i]rd*dir/f"));
    EXPECT_FALSE(glob_match(glob_escape("/we[i]rd*dir") + "/**", "/wei]rdXdir/f"));
}

TEST(FsScope, LauncherPatternsAndLinksLeadingOutside) {
    test::TempDir dir;
    test::TestPaths paths(dir.path());
    auto scope = FsScope::launcher(paths);
    ASSERT_EQ(scope.patterns().size(), 7u);
    auto home = dir / "home";
    auto games = home / "Games/Pellwick";
    std::filesystem::create_directories(games);
    std::filesystem::create_directories(dir / "config");
    test::write_file(dir / "outside.txt", "secret");
    // The link lies inside the allowed games folder, but its target is outside it; the case below
    // expects it refused.
    std::filesystem::create_symlink(dir / "outside.txt", games / "link.txt");

    struct Case {
        std::string path;
        bool allowed;
    };
    // The "../" path starts inside the games folder yet is expected refused, so allows must judge
    // where the path leads.
    const Case cases[] = {
        {(dir / "resources").string(), true},
        {(dir / "resources/assets/logo/Qorv.png").string(), true},
        {(dir / "config/pellwick_launcher_settings.json").string(), true},
        {(dir / "config/sub/file").string(), false},
        {(games / "1.0/Vaded-Iredad/x.ini").string(), true},
        {(games / "../../../outside.txt").string(), false},
        {(games / "link.txt").string(), false},
        {(home / ".bashrc").string(), false},
        {"/etc/passwd", false},
        {"relative/path", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(scope.allows(c.path), c.allowed) << c.path;
}

}  // namespace
}  // namespace pw::platform
