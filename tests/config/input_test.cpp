// The input template and DefaultInput.ini as generated from it.
#include "config/input.hpp"

#include "common/test_app.hpp"
#include "config/keybindings.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace pw::test {
namespace {

// Returns the pieces between the separators, so the result always has at least one entry. A text
// that ends in the separator gives an empty last piece: split("a\n", "\n") pushes "a", moves start
// to 2, finds no more separators and pushes "".
std::vector<std::string> split(const std::string& text, const std::string& sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto at = text.find(sep, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + sep.size();
    }
    return out;
}

// from and to are 1-based line numbers, both included, to match the numbers used in the tests, and
// to must not be past the end. rfind(p, 0) == 0 is a starts-with test.
std::size_t count_prefix(const std::vector<std::string>& lines, std::size_t from, std::size_t to, const std::string& p) {
    std::size_t n = 0;
    for (std::size_t i = from; i <= to; ++i)
        if (lines[i - 1].rfind(p, 0) == 0) ++n;
    return n;
}

// The template uses LF only, is plain ASCII, and has no final line break, so splitting it on LF
// gives exactly 399 lines.
TEST(InputTemplate, LayoutSectionsAndPlaceholders) {
    std::string t(config::input_template());
    EXPECT_EQ(t.find('\r'), std::string::npos);
    EXPECT_NE(t.back(), '\n');
    EXPECT_TRUE(std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    auto lines = split(t, "\n");
    ASSERT_EQ(lines.size(), 399u);

    const std::vector<std::pair<int, std::string>> headers = {
        {1, "[Configuration]"}, {4, "[Engine.PlayerInput]"}, {15, "[TgGame.TgSpectatorInput]"},
        {18, "[PlatformCommon.PComPlayerInput]"}, {21, "[TgGame.TgPlayerInput]"}, {220, "[TgGame.TgSpectatorInput]"},
        {384, "[Engine.DebugCameraInput]"}, {387, "[Engine.Console]"}, {390, "[Engine.UIDataStore_InputAlias]"},
        {394, "[Scaleform.KeyMapGamepadMouse]"}, {397, "[Scaleform.GamepadMouse]"}};
    std::vector<std::pair<int, std::string>> found;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!lines[i].empty() && lines[i][0] == '[') found.emplace_back(static_cast<int>(i + 1), lines[i]);
    EXPECT_EQ(found, headers);
    EXPECT_EQ(lines[1], "BasedOn=..\\Engine\\Config\\BaseInput.ini");
    EXPECT_EQ(lines[15], "SpectatorSensitivity=25");
    EXPECT_EQ(lines[18], "c_bUseServerBindings=true");

    const std::vector<std::pair<int, std::string>> placeholders = {
        {6, "bEnableMouseSmoothing={{MOUSE_SMOOTHING}}"}, {7, "MouseSensitivity={{MOUSE_SENSITIVITY}}"},
        {22, "bEnableAimAssist={{AIM_ASSIST}}"}, {30, "fScopeSensitivity={{SCOPE_SENSITIVITY}}"},
        {31, "fADSSensitivity={{ADS_SENSITIVITY}}"}};
    std::size_t braces = 0;
    // Searching on from at + 2 counts each "{{" once. A total of 5 matches the five placeholder
    // lines below, so the template holds no other placeholder.
    for (auto at = t.find("{{"); at != std::string::npos; at = t.find("{{", at + 2)) ++braces;
    EXPECT_EQ(braces, 5u);
    for (const auto& [n, text] : placeholders) EXPECT_EQ(lines[n - 1], text) << "line " << n;

    // [TgGame.TgPlayerInput], lines 21 to 219.
    EXPECT_EQ(count_prefix(lines, 22, 219, "+Bindings="), 151u);
    EXPECT_EQ(count_prefix(lines, 22, 219, ".Bindings="), 5u);
    EXPECT_EQ(count_prefix(lines, 22, 219, "+bindings="), 1u);
    EXPECT_EQ(count_prefix(lines, 22, 219, ";"), 7u);
    EXPECT_EQ(std::count(lines.begin() + 21, lines.begin() + 219, std::string()), 18);
    EXPECT_EQ(lines[218], "");
    EXPECT_EQ(count_prefix(lines, 5, 13, "-Bindings="), 1u);
    for (int n = 22; n <= 37; ++n) EXPECT_EQ(lines[n - 1].find("Bindings"), std::string::npos) << n;
}

struct Rendered {
    std::string text;
    std::vector<std::string> lines;
};

class InputRender : public ::testing::Test {
protected:
    TestApp t;
    // The default keybindings and the fixture's log are always used. The template can be replaced
    // so that SmallTemplates can feed in short texts of its own.
    Rendered render(const config::GameSettings& s, std::string_view tmpl = config::input_template()) {
        std::string text = config::render_input_bindings(tmpl, s, config::default_keybindings(), *t.log());
        return {text, split(text, "\r\n")};
    }
    // Gives the 0-based index of the comment line that opens the launcher's block, or lines.size()
    // if there is no block.
    static std::size_t block_start(const std::vector<std::string>& lines) {
        return static_cast<std::size_t>(
            std::find(lines.begin(), lines.end(), "; Custom keybindings from launcher") - lines.begin());
    }
};

// The count follows from the template: 399 lines, minus 47 binding lines for the bound commands,
// plus a 34-line block (the comment line and 33 bindings), gives 386. The block ends right before
// the spectator header at b + 34.
TEST_F(InputRender, DefaultsDropFortySevenLinesAndAddTheBlock) {
    auto r = render({});
    // The first LF directly follows a CR, and the two counts match. The output keeps the
    // template's missing final line break.
    EXPECT_EQ(r.text.find("\n"), r.text.find("\r\n") + 1);
    EXPECT_EQ(std::count(r.text.begin(), r.text.end(), '\n'), std::count(r.text.begin(), r.text.end(), '\r'));
    EXPECT_NE(r.text.substr(r.text.size() - 2), "\r\n");
    ASSERT_EQ(r.lines.size(), 386u);
    EXPECT_EQ(r.lines[5], "bEnableMouseSmoothing=false");
    EXPECT_EQ(r.lines[6], "MouseSensitivity=15");
    EXPECT_EQ(r.lines[21], "bEnableAimAssist=True");
    EXPECT_EQ(r.lines[29], "fScopeSensitivity=-0.7");
    EXPECT_EQ(r.lines[30], "fADSSensitivity=-0.7");

    std::size_t b = block_start(r.lines);
    ASSERT_LT(b + 34, r.lines.size());
    EXPECT_EQ(r.lines[b - 1], "");  // after the blank line that ends the section
    EXPECT_EQ(r.lines[b + 34], "[TgGame.TgSpectatorInput]");
    std::vector<std::string> block(r.lines.begin() + static_cast<long>(b) + 1, r.lines.begin() + static_cast<long>(b) + 34);
    // Each pair in the map is a command and its key, and it is written with the key as Name and
    // the command as Command.
    for (const auto& [command, key] : config::default_keybindings())
        EXPECT_NE(std::find(block.begin(), block.end(), "+Bindings=(Name=\"" + key + "\",Command=\"" + command + "\")"),
                  block.end())
            << command;
    // The lower-case line for GBA_Ping stays beside the block's line; definitions stay.
    EXPECT_NE(r.text.find("+bindings=(Name=\"MiddleMouseButton\",Command=\"GBA_Ping\")"), std::string::npos);
    // This line names GBA_Jump as Name, not as Command, so it is a definition and stays.
    EXPECT_NE(r.text.find("+Bindings=(Name=\"GBA_Jump\",Command=\"Button m_JumpHeld"), std::string::npos);
    // Only the part before the block is searched. All lines that bind a command in the map are
    // dropped, the gamepad ones included.
    std::string player = r.text.substr(0, r.text.find("; Custom keybindings"));
    EXPECT_EQ(player.find("Name=\"XboxTypeS_A\",Command=\"GBA_Jump\""), std::string::npos);
}

TEST_F(InputRender, StoredMapsAndValues) {
    config::GameSettings empty_map;
    empty_map.keybindings = config::KeyMap{};
    auto r = render(empty_map);
    // An empty map drops no line, and the block is just its comment line, so 399 + 1 lines result.
    EXPECT_EQ(r.lines.size(), 400u);  // nothing dropped, a block of the comment line only
    EXPECT_EQ(r.lines[block_start(r.lines) + 1], "[TgGame.TgSpectatorInput]");

    config::GameSettings jump;
    jump.keybindings = config::KeyMap{{"GBA_Jump", "J"}};
    jump.mouse_sensitivity = "";
    jump.b_enable_aim_assist = "False";
    r = render(jump);
    // Two GBA_Jump lines are dropped, and the comment line plus one binding are added, so the
    // total stays at 399.
    EXPECT_EQ(r.lines.size(), 399u - 2 + 2);
    // An empty value is written empty and does not fall back to the default.
    EXPECT_EQ(r.lines[6], "MouseSensitivity=");
    EXPECT_EQ(r.lines[21], "bEnableAimAssist=False");
    std::string player = r.text.substr(0, r.text.find("; Custom keybindings"));
    EXPECT_EQ(player.find("Name=\"SpaceBar\",         Command=\"GBA_Jump\""), std::string::npos);
    EXPECT_EQ(player.find("Name=\"XboxTypeS_A\",Command=\"GBA_Jump\""), std::string::npos);
    EXPECT_NE(r.text.find("+Bindings=(Name=\"GBA_Jump\",Command=\"Button"), std::string::npos);
    std::size_t b = block_start(r.lines);
    EXPECT_EQ(r.lines[b + 1], "+Bindings=(Name=\"J\",Command=\"GBA_Jump\")");
    // The spectator section keeps its own GBA_Jump lines.
    EXPECT_NE(r.text.find("[TgGame.TgSpectatorInput]\r\n+Bindings=(Name=\"W\",Command=\"GBA_MoveForward\")"),
              std::string::npos);
    EXPECT_NE(r.text.find("+Bindings=(Name=\"SpaceBar\",Command=\"GBA_Jump\")"), std::string::npos);
}

TEST_F(InputRender, SmallTemplates) {
    config::GameSettings s;
    s.keybindings = config::KeyMap{{"GBA_Jump", "J"}};
    struct Case {
        std::string tmpl, expected;
    } cases[] = {
        // No player section: no block, nothing dropped.
        {"[A]\n+Bindings=(Name=\"S\",Command=\"GBA_Jump\")", "[A]\r\n+Bindings=(Name=\"S\",Command=\"GBA_Jump\")"},
        // The section runs to the end: the block comes last. Lower case, bare and removal lines stay.
        {"[TgGame.TgPlayerInput]X\n+Bindings=(Name=\"S\",Command=\"GBA_Jump\")\n.Bindings=(Name=\"Y\", Command=\"GBA_Jump\")\n"
         "+bindings=(Name=\"Q\",Command=\"GBA_Jump\")\nBindings=(Name=\"R\",Command=\"GBA_Jump\")\n"
         "-Bindings=(Name=\"T\",Command=\"GBA_Jump\")\n+Bindings=(Name=\"U\",Command=\"GBA_Jumper\")\n",
         "[TgGame.TgPlayerInput]X\r\n+bindings=(Name=\"Q\",Command=\"GBA_Jump\")\r\nBindings=(Name=\"R\",Command=\"GBA_Jump\")\r\n"
         "-Bindings=(Name=\"T\",Command=\"GBA_Jump\")\r\n+Bindings=(Name=\"U\",Command=\"GBA_Jumper\")\r\n"
         "; Custom keybindings from launcher\r\n+Bindings=(Name=\"J\",Command=\"GBA_Jump\")"},
        // CR LF in the template goes with the line break.
        {"[TgGame.TgPlayerInput]\r\n\r\n[B]\r\n", "[TgGame.TgPlayerInput]\r\n\r\n; Custom keybindings from launcher\r\n"
                                                 "+Bindings=(Name=\"J\",Command=\"GBA_Jump\")\r\n[B]"},
    };
    // The third case also shows that the template's final CR LF is dropped, so the text ends in
    // "[B]".
    for (const auto& c : cases) EXPECT_EQ(render(s, c.tmpl).text, c.expected) << c.tmpl;
}

TEST_F(InputRender, LineBreaksNeverReachTheFile) {
    config::GameSettings s;
    s.mouse_sensitivity = "15\r\n[Evil]\nX=1";
    // The length keeps the NUL in the string. A literal alone would end the value at "True".
    s.b_enable_aim_assist = std::string("True\0x", 6);
    s.keybindings = config::KeyMap{{"GBA_Jump", "J\nK"}, {"GBA_Bad\r", "Q"}, {"GBA_Custom", "P\n"}, {"GBA_Fire", "L"}};
    // Line breaks and NULs are handled one by one. A bad value falls back to its default. A bad
    // key is replaced with the default key, or dropped when there is none. A binding whose command
    // is bad is skipped. That leaves two block lines, so the spectator header sits at b + 3.
    auto r = render(s);
    EXPECT_EQ(r.lines[6], "MouseSensitivity=15");
    EXPECT_EQ(r.lines[21], "bEnableAimAssist=True");
    EXPECT_EQ(r.text.find("Evil"), std::string::npos);
    EXPECT_EQ(r.text.find('\0'), std::string::npos);
    std::size_t b = block_start(r.lines);
    EXPECT_EQ(r.lines[b + 1], "+Bindings=(Name=\"L\",Command=\"GBA_Fire\")");
    EXPECT_EQ(r.lines[b + 2], "+Bindings=(Name=\"SpaceBar\",Command=\"GBA_Jump\")");
    EXPECT_EQ(r.lines[b + 3], "[TgGame.TgSpectatorInput]");
    std::string log = t.log_text();
    EXPECT_NE(log.find("[Settings] Ignoring the value of mouse_sensitivity"), std::string::npos);
    EXPECT_NE(log.find("[Settings] Ignoring the value of b_enable_aim_assist"), std::string::npos);
    EXPECT_NE(log.find("[Launch] The key of GBA_Jump holds a line break or NUL character; writing its default key"),
              std::string::npos);
    EXPECT_NE(log.find("[Launch] Skipping a key binding whose command name holds a line break"), std::string::npos);
    EXPECT_NE(log.find("[Launch] The key of GBA_Custom holds a line break or NUL character and it has no default"),
              std::string::npos);
}

// The file written must equal render({}) byte for byte, and the two log lines must come one right
// after the other. A missing folder is reported with the OS error.
TEST_F(InputRender, WriteInputBindings) {
    fs::create_directories(t.dir / "cfg");
    ASSERT_TRUE(config::write_input_bindings((t.dir / "cfg").string(), {}, *t.log()));
    EXPECT_EQ(read_file(t.dir / "cfg/DefaultInput.ini"), render({}).text);
    EXPECT_NE(t.log_text().find("[Launch] Generating DefaultInput.ini...\n[Launch] Wrote updated DefaultInput.ini "
                                "successfully.\n"),
              std::string::npos);
    auto st = config::write_input_bindings((t.dir / "missing").string(), {}, *t.log());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "Failed to write DefaultInput.ini: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace pw::test
