/*
 * Generates DefaultInput.ini from a template. render_input_bindings fills five placeholders with
 * the mouse and aim settings, then rewrites the [TgGame.TgPlayerInput] section. There, template
 * binding lines for commands the key map covers are dropped, and a block of the map's bindings
 * goes at the section's end. usable_bindings screens the map first so no command or key can split
 * a line, and write_input_bindings writes the result through write_ini_file.
 */
#include "config/input.hpp"

#include "config/ini.hpp"
#include "config/keybindings.hpp"
#include "platform/dir.hpp"
#include "support/text.hpp"

#include <vector>

namespace pw::input_template_data {
std::string_view embedded(std::string_view name);
}

namespace pw::config {

namespace {

constexpr std::string_view kPlayerSection = "[TgGame.TgPlayerInput]";

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    // The search resumes after the inserted text, so a replacement that contains the placeholder
    // is not replaced again.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The map that goes into the file: entries whose command or key could break a line are left out,
// or take the command's default key when it has a usable one.
KeyMap usable_bindings(const KeyMap& map, const KeyMap& default_map, LogState& log) {
    KeyMap out;
    for (const auto& [command, key] : map) {
        if (!fits_ini_line(command)) {
            log.line("[Launch] Skipping a key binding whose command name holds a line break or NUL character: " +
                     log_safe(command));
            continue;
        }
        if (fits_ini_line(key)) {
            out.emplace(command, key);
            continue;
        }
        // A broken key takes its default only when the default itself fits a line; a key "A\nB"
        // for GBA_Jump becomes SpaceBar.
        auto def = default_map.find(command);
        if (def != default_map.end() && fits_ini_line(def->second)) {
            log.line("[Launch] The key of " + command +
                     " holds a line break or NUL character; writing its default key instead.");
            out.emplace(command, def->second);
        } else {
            log.line("[Launch] The key of " + command +
                     " holds a line break or NUL character and it has no default; the binding is skipped.");
        }
    }
    return out;
}

std::vector<std::string> binding_block(const KeyMap& map) {
    std::vector<std::string> block;
    block.reserve(map.size() + 1);
    block.emplace_back("; Custom keybindings from launcher");
    // GBA_Jump on SpaceBar gives +Bindings=(Name="SpaceBar",Command="GBA_Jump").
    for (const auto& [command, key] : map) block.push_back("+Bindings=(Name=\"" + key + "\",Command=\"" + command + "\")");
    return block;
}

}  // namespace

std::string_view input_template() { return input_template_data::embedded("DefaultInput.template.ini"); }

std::string render_input_bindings(std::string_view tmpl, const GameSettings& s,
                                  const KeyMap& default_map, LogState& log) {
    std::string text(tmpl);
    const std::tuple<std::string_view, const std::optional<std::string>*, std::string_view, std::string_view> fields[] = {
        {"{{MOUSE_SENSITIVITY}}", &s.mouse_sensitivity, "15", "mouse_sensitivity"},
        {"{{MOUSE_SMOOTHING}}", &s.b_enable_mouse_smoothing, "false", "b_enable_mouse_smoothing"},
        {"{{SCOPE_SENSITIVITY}}", &s.f_scope_sensitivity, "-0.7", "f_scope_sensitivity"},
        {"{{ADS_SENSITIVITY}}", &s.f_ads_sensitivity, "-0.7", "f_ads_sensitivity"},
        {"{{AIM_ASSIST}}", &s.b_enable_aim_assist, "True", "b_enable_aim_assist"},
    };
    // Every occurrence of each placeholder is replaced; an absent value, or one that breaks a
    // line, takes the fallback in its row.
    for (const auto& [placeholder, value, fallback, field] : fields)
        replace_all(text, placeholder, ini_value(*value, fallback, field, log));

    // When the record has no map, default_map serves both as the map and as its own fallback for
    // broken keys.
    const KeyMap map = usable_bindings(s.keybindings ? *s.keybindings : default_map, default_map, log);
    std::vector<std::string> needles;
    needles.reserve(map.size());
    // The closing quote makes the match whole, so a command's needle never hits a longer command
    // name that begins with it.
    for (const auto& [command, key] : map) needles.push_back("Command=\"" + command + "\"");

    // The lines are views into text, which must not change from here on. A trailing CR is cut so
    // the tests below see the bare line.
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string::npos ? text.size() : nl;
        std::size_t cut = (end > start && text[end - 1] == '\r') ? end - 1 : end;
        lines.emplace_back(text.data() + start, cut - start);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }

    std::vector<std::string> block = binding_block(map);
    // out holds views into both text and block, so both must outlive it until the join.
    std::vector<std::string_view> out;
    out.reserve(lines.size() + block.size());
    bool in_section = false;
    for (std::string_view line : lines) {
        if (line.starts_with(kPlayerSection)) {
            out.push_back(line);
            in_section = true;
        } else if (in_section && line.starts_with("[")) {
            for (const auto& b : block) out.emplace_back(b);
            out.push_back(line);
            in_section = false;
        } else if (in_section && (line.find("+Bindings=") != std::string_view::npos ||
                                  line.find(".Bindings=") != std::string_view::npos)) {
            bool mapped = false;
            for (const auto& n : needles)
                if (line.find(n) != std::string_view::npos) {
                    mapped = true;
                    break;
                }
            // Only binding lines of mapped commands are dropped; a template binding for a command
            // the map lacks stays.
            if (!mapped) out.push_back(line);
        } else {
            out.push_back(line);
        }
    }
    // When the section runs to the end of the text, the block is appended last; with no such
    // section, the block is not written at all.
    if (in_section)
        for (const auto& b : block) out.emplace_back(b);

    std::string joined;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i) joined.push_back('\n');
        joined.append(out[i]);
    }
    // The lines are joined with LF and then normalised, so every line break in the file is CR LF.
    return normalize_crlf(joined);
}


Status write_input_bindings(const platform::Dir& config_dir, const GameSettings& settings, LogState& log) {
    log.line("[Launch] Generating DefaultInput.ini...");
    // The default map is what an absent map falls back to, and where a broken key finds its default.
    std::string text = render_input_bindings(input_template(), settings, default_keybindings(), log);
    if (auto st = write_ini_file(config_dir, "DefaultInput.ini", text); !st)
        return err("Failed to write DefaultInput.ini: " + st.error());
    log.line("[Launch] Wrote updated DefaultInput.ini successfully.");
    return {};
}

Status write_input_bindings(const std::string& config_dir, const GameSettings& settings, LogState& log) {
    auto dir = platform::Dir::open(config_dir);
    if (!dir) {
        // Logs the same first line as the folder overload, so a failed open reads the same way in
        // the log.
        log.line("[Launch] Generating DefaultInput.ini...");
        return err("Failed to write DefaultInput.ini: " + dir.error());
    }
    return write_input_bindings(*dir, settings, log);
}

}  // namespace pw::config
