// The INI edits: one key, CR LF line ends, volumes, the two game files and the preset file.
#include "config/ini.hpp"

#include "common/test_app.hpp"
#include "config/presets.hpp"

#include <gtest/gtest.h>

namespace pw::test {
namespace {

TEST(Ini, NormalizeCrlf) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"a\nb", "a\r\nb"}, {"a\r\nb\r\n", "a\r\nb\r\n"}, {"a\rb", "a\rb"}, {"a\r\r\nb", "a\r\r\nb"},
        {"\n\n", "\r\n\r\n"}, {"x\r\n\ny", "x\r\n\r\ny"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(config::normalize_crlf(in), out) << in;
}

// Each case holds the text before the edit, the key, the value, and the text that set_ini_key must
// leave behind, since it edits the string in place.
TEST(Ini, SetIniKey) {
    struct Case {
        std::string text, key, value, expected;
    } cases[] = {
        // Replaced at its first place, in any section, keeping its line end.
        {"[A]\r\nMasterVolume=1\r\n[B]\r\nMasterVolume=2\r\n", "MasterVolume", "0.5",
         "[A]\r\nMasterVolume=0.5\n[B]\r\nMasterVolume=2\r\n"},  // the CR was part of the match
        {"MasterVolume=1", "MasterVolume", "x", "MasterVolume=x"},
        // A blank before the key, another letter case or a longer key name do not count.
        {"[TgGame.TgClientSettings]\r\n MasterVolume=1\r\nmastervolume=1\r\nMasterVolumeX=1", "MasterVolume", "2",
         "[TgGame.TgClientSettings]\r\nMasterVolume=2\r\n MasterVolume=1\r\nmastervolume=1\r\nMasterVolumeX=1"},
        // Inserted directly under the header; a header on the last line gets the line appended.
        {"[X]\n[TgGame.TgClientSettings]\nA=1\n", "K", "v", "[X]\n[TgGame.TgClientSettings]\nK=v\r\nA=1\n"},
        {"[TgGame.TgClientSettings]", "K", "v", "[TgGame.TgClientSettings]\r\nK=v"},
        // No section: it is appended with the line.
        {"[X]\r\nA=1", "K", "v", "[X]\r\nA=1\r\n[TgGame.TgClientSettings]\r\nK=v"},
        // Values are taken character for character.
        {"K=old\n", "K", "$1 \\0 $&", "K=$1 \\0 $&\n"},
        {"", "K", "$1", "\r\n[TgGame.TgClientSettings]\r\nK=$1"},
    };
    // The case is taken by value because set_ini_key rewrites c.text, and this leaves the array as
    // written.
    for (auto c : cases) {
        config::set_ini_key(c.text, c.key, c.value);
        EXPECT_EQ(c.text, c.expected) << c.expected;
    }
}

// A value that parses as a decimal number, with an optional exponent, a leading sign or no leading
// digit, comes back with six decimals, rounded: 0.1234566 becomes 0.123457. A missing value, an
// empty value, or one with blanks, a comma, a hex prefix or two signs falls back to 0.500000.
TEST(Ini, FormatVolume) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "0.500000"}, {"0.25", "0.250000"}, {"1", "1.000000"}, {"1e-1", "0.100000"},
        {"2.5E1", "25.000000"}, {"abc", "0.500000"}, {"", "0.500000"}, {" 0.3", "0.500000"}, {"0.3 ", "0.500000"},
        {"0.1234566", "0.123457"}, {"0.1234564", "0.123456"}, {"-0.5", "-0.500000"}, {"+0.5", "0.500000"},
        {".5", "0.500000"}, {"0x10", "0.500000"}, {"--1", "0.500000"}, {"1,5", "0.500000"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(config::format_volume(in), out) << in.value_or("(none)");
}

// Each test gets a fresh TestApp, so its INI files and its launcher_error.log start empty in a
// folder of their own.
class IniFiles : public ::testing::Test {
protected:
    TestApp t;
    // This full path is passed to the functions under test and is also part of the log lines and
    // error texts they produce.
    std::string path(const std::string& name) { return (t.dir / name).string(); }
};

// The file is first changed to CR LF, so its last line ends in CR LF, and the new section follows
// after one more CR LF, which leaves a blank line. Each later key goes directly under the header,
// as SetIniKey shows, so the keys end up in reverse order of writing, with DesiredAspectRatio on
// top and MasterVolume last.
TEST_F(IniFiles, ApplyAddsTheSectionInReverseOrder) {
    write_file(t.dir / "DefaultGame.ini", "[Engine.Game]\nA=1\n");
    ASSERT_TRUE(config::apply_game_settings_to_ini(path("DefaultGame.ini"), {}, *t.log()));
    EXPECT_EQ(read_file(t.dir / "DefaultGame.ini"),
              "[Engine.Game]\r\nA=1\r\n\r\n[TgGame.TgClientSettings]\r\nDesiredAspectRatio=SETTINGAR_16x9\r\n"
              "VoiceVolume=0.500000\r\nMusicVolume=0.500000\r\nSFXVolume=0.500000\r\nMasterVolume=0.500000");
    EXPECT_NE(t.log_text().find("[Settings] Safely updated audio/display settings in " + path("DefaultGame.ini") + "\n"),
              std::string::npos);
}

// The lone LF after SFXVolume becomes CR LF. The values "abc" and "" pass through format_volume
// and come out as 0.500000, and the unset VoiceVolume gets the same default. An empty aspect
// ratio, by contrast, is written empty. Other=$1 is kept unchanged.
TEST_F(IniFiles, ApplyReplacesInPlace) {
    write_file(t.dir / "RealmGame.ini",
               "[TgGame.TgClientSettings]\r\nMasterVolume=1\r\nSFXVolume=1\nMusicVolume=1\r\nVoiceVolume=1\r\n"
               "DesiredAspectRatio=SETTINGAR_4x3\r\nOther=$1\r\n");
    config::GameSettings s;
    s.master_volume = "0.25";
    s.sfx_volume = "abc";
    s.music_volume = "";
    s.desired_aspect_ratio = "";
    ASSERT_TRUE(config::apply_game_settings_to_ini(path("RealmGame.ini"), s, *t.log()));
    EXPECT_EQ(read_file(t.dir / "RealmGame.ini"),
              "[TgGame.TgClientSettings]\r\nMasterVolume=0.250000\r\nSFXVolume=0.500000\r\nMusicVolume=0.500000\r\n"
              "VoiceVolume=0.500000\r\nDesiredAspectRatio=\r\nOther=$1\r\n");
}

// A value with CR LF could open a new section in the file, so it is dropped, the default
// SETTINGAR_16x9 is written in its place, and the log says so.
TEST_F(IniFiles, ApplyNeverWritesALineBreakFromAValue) {
    write_file(t.dir / "DefaultGame.ini", "[TgGame.TgClientSettings]\r\nDesiredAspectRatio=X\r\n");
    config::GameSettings s;
    s.desired_aspect_ratio = "SETTINGAR_21x9\r\n[Evil]\r\nX=1";
    ASSERT_TRUE(config::apply_game_settings_to_ini(path("DefaultGame.ini"), s, *t.log()));
    std::string text = read_file(t.dir / "DefaultGame.ini");
    EXPECT_NE(text.find("DesiredAspectRatio=SETTINGAR_16x9\r\n"), std::string::npos);
    EXPECT_EQ(text.find("Evil"), std::string::npos);
    EXPECT_NE(t.log_text().find("[Settings] Ignoring the value of desired_aspect_ratio"), std::string::npos);
}

// There are three failures: a missing file, which must not be created; a file that is not UTF-8,
// which must stay byte for byte; and a folder, whose OS error text is passed on. None of them may
// log a success line.
TEST_F(IniFiles, ApplyFailures) {
    auto st = config::apply_game_settings_to_ini(path("Missing.ini"), {}, *t.log());
    EXPECT_EQ(st.error(), "Required config file missing, cannot apply settings: " + path("Missing.ini"));
    EXPECT_FALSE(fs::exists(t.dir / "Missing.ini"));

    // The length is given because the bytes include NULs, and a constructor from a plain char
    // pointer would stop at the first one.
    const std::string utf16("\xFF\xFE[\0A\0]\0", 8);
    write_file(t.dir / "Wide.ini", utf16);
    st = config::apply_game_settings_to_ini(path("Wide.ini"), {}, *t.log());
    EXPECT_EQ(st.error(), "Failed to read INI file " + path("Wide.ini") + ": stream did not contain valid UTF-8");
    EXPECT_EQ(read_file(t.dir / "Wide.ini"), utf16);

    fs::create_directories(t.dir / "Dir.ini");
    st = config::apply_game_settings_to_ini(path("Dir.ini"), {}, *t.log());
    EXPECT_EQ(st.error(), "Failed to read INI file " + path("Dir.ini") + ": Is a directory (os error 21)");
    EXPECT_EQ(t.log_text().find("Safely updated"), std::string::npos);
}

// The file's old content is replaced with the preset text changed to CR LF. The name "Medium"
// gives the same text as "ultra", and for a missing folder the error carries only the OS message,
// without the path.
TEST_F(IniFiles, SystemPreset) {
    write_file(t.dir / "RealmSystemSettings.ini", "old");
    ASSERT_TRUE(config::write_system_preset(t.dir.path().string(), "low"));
    std::string text = read_file(t.dir / "RealmSystemSettings.ini");
    EXPECT_EQ(text, config::normalize_crlf(config::select_preset_text("low")));
    EXPECT_EQ(text.size(), 51395u);
    ASSERT_TRUE(config::write_system_preset(t.dir.path().string(), "Medium"));
    EXPECT_EQ(read_file(t.dir / "RealmSystemSettings.ini"), config::normalize_crlf(config::select_preset_text("ultra")));
    auto st = config::write_system_preset((t.dir / "nope").string(), "low");
    EXPECT_EQ(st.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace pw::test
