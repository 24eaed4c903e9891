/*
 * Edits and writes the game's INI files. set_ini_key patches one key=value line in a file's whole
 * text, and format_volume and ini_value turn settings fields into values. normalize_crlf then
 * gives every line break a CR LF before write_ini_file replaces the file.
 * apply_game_settings_to_ini runs that chain on an existing file, and write_system_preset writes a
 * preset's text the same way; the overloads taking a path open the folder first and pass it on.
 */
#include "config/ini.hpp"

#include "config/presets.hpp"
#include "platform/dir.hpp"
#include "support/text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>

namespace pw::config {

// Works in two passes: CR LF pairs first collapse to LF so existing CR LF ends are not doubled,
// then each LF gets a CR before it; "a\r\nb\nc\r" becomes "a\r\nb\r\nc\r".
std::string normalize_crlf(std::string_view text) {
    std::string lf;
    lf.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lf.push_back(text[i]);
    }
    std::string out;
    // Leaves room for about one extra CR per 16 bytes; the string grows past that when needed.
    out.reserve(lf.size() + lf.size() / 16);
    for (char c : lf) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

void set_ini_key(std::string& text, std::string_view key, std::string_view value) {
    std::string line;
    line.reserve(key.size() + 1 + value.size());
    line.append(key).append("=").append(value);

    std::string prefix = std::string(key) + "=";
    // Only line starts are tested, so key text in the middle of a line never matches. The match is
    // exact and case-sensitive, so "MasterVolume = 1" is not found, and only the first of
    // duplicate keys changes.
    for (std::size_t start = 0; start <= text.size();) {
        if (text.compare(start, prefix.size(), prefix) == 0) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            // The range stops before the LF, so a CR ending the old line is replaced as well; the
            // caller's normalize_crlf puts it back.
            text.replace(start, end - start, line);
            return;
        }
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }

    constexpr std::string_view kSection = "[TgGame.TgClientSettings]";
    // The section header is found as plain text anywhere. When it is the last line with no LF, the
    // key goes on a new line after it.
    if (auto at = text.find(kSection); at != std::string::npos) {
        std::size_t nl = text.find('\n', at);
        if (nl != std::string::npos) {
            text.insert(nl + 1, line + "\r\n");
        } else {
            text.append("\r\n").append(line);
        }
        return;
    }
    text.append("\r\n[TgGame.TgClientSettings]\r\n").append(line);
}

namespace {

// The whole text as a decimal floating-point number ("1", "-0.25", ".5", "2e-3", "inf", "NaN");
// no blanks, no hexadecimal form.
std::optional<double> parse_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    bool negative = false;
    std::string_view body = s;
    // The sign is stripped by hand because from_chars takes no leading '+'; a second sign, as in
    // "--1", is refused below.
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body.empty() || body[0] == '+' || body[0] == '-') return std::nullopt;
    double v = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    // Trailing text such as "1.5x" or a blank fails the parse.
    if (ptr != body.data() + body.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too large gives infinity, too small gives zero, as any decimal reader rounds.
        bool huge;
        // With an exponent, only a negative one means underflow: "1e400" gives infinity and
        // "1e-400" gives zero. Without an exponent, a nonzero digit before the point means
        // overflow; otherwise it is underflow.
        if (auto e = body.find_first_of("eE"); e != std::string_view::npos) {
            huge = body.find('-', e) == std::string_view::npos;
        } else {
            auto first = body.find_first_of("123456789");
            auto point = body.find('.');
            huge = point == std::string_view::npos || first < point;
        }
        v = huge ? HUGE_VAL : 0.0;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

}  // namespace

std::string format_volume(const std::optional<std::string>& text) {
    double v = 0.5;
    // An absent text and an unparsable one both give 0.5, so "loud" writes 0.500000, while "0.75"
    // writes 0.750000.
    if (auto parsed = parse_number(text.value_or("0.5"))) v = *parsed;
    // Every NaN is written as "NaN", whatever its sign.
    if (std::isnan(v)) return "NaN";
    // 512 bytes hold the longest fixed form of a finite double: about 309 integer digits plus
    // sign, point and six decimals. Infinity comes out as "inf".
    std::array<char, 512> buf{};
    auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, 6);
    if (ec != std::errc()) return "0.500000";
    return std::string(buf.data(), ptr);
}

bool fits_ini_line(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string ini_value(const std::optional<std::string>& value, std::string_view fallback, std::string_view field,
                      LogState& log) {
    if (!value) return std::string(fallback);
    if (!fits_ini_line(*value)) {
        log.line("[Settings] Ignoring the value of " + std::string(field) +
                 ": it holds a line break or NUL character; writing the default instead.");
        return std::string(fallback);
    }
    return *value;
}

Status write_ini_file(const platform::Dir& dir, std::string_view name, std::string_view bytes) {
    // A new file beside the old one, renamed over its name: a full disk or a killed launch leaves
    // the old file whole.
    platform::Dir::ReplaceOptions options;
    options.keep_mode = true;
    options.only_regular = true;
    return dir.replace_file(name, bytes, options);
}

Status apply_game_settings_to_ini(const platform::Dir& dir, std::string_view name, const GameSettings& settings,
                                  LogState& log) {
    const std::string path = dir.path_of(name);
    // A missing file is an error and is never created: the keys are patched into the game's own
    // file.
    if (!dir.exists(name)) return err("Required config file missing, cannot apply settings: " + path);

    auto read = dir.read_file(name, kIniReadLimit);
    if (!read) return err("Failed to read INI file " + path + ": " + read.error());
    std::string text = std::move(*read);
    if (!is_valid_utf8(text)) return err("Failed to read INI file " + path + ": stream did not contain valid UTF-8");

    const std::pair<const char*, const std::optional<std::string>*> volumes[] = {
        {"MasterVolume", &settings.master_volume},
        {"SFXVolume", &settings.sfx_volume},
        {"MusicVolume", &settings.music_volume},
        {"VoiceVolume", &settings.voice_volume},
    };
    // All four volumes are always rewritten, absent ones as 0.500000, while DesiredAspectRatio
    // falls back to SETTINGAR_16x9.
    for (const auto& [key, value] : volumes) set_ini_key(text, key, format_volume(*value));
    set_ini_key(text, "DesiredAspectRatio",
                ini_value(settings.desired_aspect_ratio, "SETTINGAR_16x9", "desired_aspect_ratio", log));

    // Line ends are normalised after all the edits, so lines that set_ini_key inserted or cut
    // short also end in CR LF.
    if (auto st = write_ini_file(dir, name, normalize_crlf(text)); !st)
        return err("Failed to write updated INI file " + path + ": " + st.error());
    log.line("[Settings] Safely updated audio/display settings in " + log_safe(path));
    return {};
}

Status apply_game_settings_to_ini(const std::string& path, const GameSettings& settings, LogState& log) {
    const std::filesystem::path p(path);
    auto dir = platform::Dir::open(p.parent_path().string());
    // Any failure to open the parent folder is reported as a missing file.
    if (!dir) return err("Required config file missing, cannot apply settings: " + path);
    return apply_game_settings_to_ini(*dir, p.filename().string(), settings, log);
}

Status write_system_preset(const platform::Dir& config_dir, std::string_view preset_id) {
    constexpr std::string_view kName = "RealmSystemSettings.ini";
    // A write error (a folder under the name too) is the system's text alone; a refused link or
    // special file is named, since nothing else would tell which file was refused.
    if (auto st = config_dir.stat(kName);
        st && st->kind != platform::FileKind::Regular && st->kind != platform::FileKind::Directory)
        return err(config_dir.path_of(kName) + ": " + platform::not_regular_text(st->kind));
    // Also reached when the stat fails, as for a missing name, which the write then creates.
    return write_ini_file(config_dir, kName, normalize_crlf(select_preset_text(preset_id)));
}

Status write_system_preset(const std::string& config_dir, std::string_view preset_id) {
    auto dir = platform::Dir::open(config_dir);
    if (!dir) return std::move(dir).take_error();
    return write_system_preset(*dir, preset_id);
}

}  // namespace pw::config
