#include "config/settings_file.hpp"

#include "config/keybindings.hpp"
#include "config/load.hpp"
#include "config/settings_json.hpp"
#include "shell/app.hpp"
#include "support/text.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace fs = std::filesystem;

namespace pw::config {

namespace {

const std::string kLocalSettingsFile = std::string("./") + kSettingsFileName;

std::string ec_text(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return os_error_text(ec.value());
    return ec.message();
}

// Reads a whole file; false with the system's message on failure.
bool read_whole(const std::string& path, std::string& out, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = os_error_text(errno);
        return false;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = os_error_text(errno);
            ::close(fd);
            return false;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(os_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Temporary files that saves of processes which have since died left beside `name`.
void remove_orphans(const fs::path& dir, const std::string& name) {
    const std::string prefix = "." + name + ".tmp-";
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string f = it->path().filename().string();
        if (f.rfind(prefix, 0) != 0) continue;
        const std::string rest = f.substr(prefix.size());
        const auto dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789") != dash) continue;
        const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
        if (pid <= 0 || pid == ::getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ::unlink(it->path().c_str());
    }
}

}  // namespace

std::string os_error_text(int errnum) {
    return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

std::string lossy_text(std::string_view b) {
    if (is_valid_utf8(b)) return std::string(b);
    std::string out;
    std::size_t i = 0;
    while (i < b.size()) {
        auto c = static_cast<unsigned char>(b[i]);
        std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        if (len && i + len <= b.size() && is_valid_utf8(b.substr(i, len))) {
            out.append(b.substr(i, len));
            i += len;
            continue;
        }
        // One replacement per maximal invalid prefix: the lead byte and the continuation bytes
        // that still fit it.
        std::size_t j = i + 1;
        if (len > 1) {
            while (j < b.size() && j < i + len && (static_cast<unsigned char>(b[j]) & 0xC0) == 0x80 &&
                   !is_valid_utf8(b.substr(i, j - i + 1)))
                ++j;
        }
        out += "\xEF\xBF\xBD";
        i = j;
    }
    return out;
}

std::string default_install_path(const App& app) {
    auto home = app.paths().home_dir();
    if (!home) return "./Pellwick";
    return (fs::path(*home) / "Games/Pellwick").string();
}

LauncherSettings default_launcher_settings(const App& app) {
    LauncherSettings s;
    s.install_path = lossy_text(default_install_path(app));
    s.selected_version = "latest";
    s.linux_game_server_path = "/home/self_hosted_realm/RealmServer/Binaries/Win64/RealmGameNoEditor.exe";
    s.linux_injector_path = "/home/injector/Injector_x86_amd64_arm64/x64/Injector.exe";
    GameSettings g;
    g.mouse_sensitivity = "15";
    g.b_enable_mouse_smoothing = "false";
    g.f_scope_sensitivity = "-0.7";
    g.f_ads_sensitivity = "-0.7";
    g.b_enable_aim_assist = "True";
    g.keybindings = default_keybindings();
    g.master_volume = "0.500000";
    g.sfx_volume = "0.500000";
    g.music_volume = "0.500000";
    g.voice_volume = "0.500000";
    g.desired_aspect_ratio = "SETTINGAR_16x9";
    s.game_settings = std::move(g);
    s.selected_system_preset = "ultra";
    return s;
}

std::string settings_file_path(const App& app) {
    auto dir = app.paths().app_config_dir();
    if (!dir) {
        std::cerr << "Using local settings file\n";
        return kLocalSettingsFile;
    }
    fs::path file = fs::path(*dir) / kSettingsFileName;
    fs::path parent = file.parent_path();
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) {
            std::cerr << "Failed to create config directory: " << ec_text(ec) << "\n";
            return kLocalSettingsFile;
        }
    }
    return file.string();
}

LauncherSettings load_launcher_settings(const App& app, LogFile& log) {
    const std::string path = settings_file_path(app);
    log.write_line("[Settings] Settings path: " + debug_quote(path));
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        log.write_line("[Settings] Settings file does not exist, using defaults");
        return default_launcher_settings(app);
    }
    std::string text, error;
    if (!read_whole(path, text, error)) {
        log.write_line("[Settings] Failed to read settings file: " + error);
        return default_launcher_settings(app);
    }
    if (!is_valid_utf8(text)) {
        log.write_line("[Settings] Failed to read settings file: stream did not contain valid UTF-8");
        return default_launcher_settings(app);
    }
    log.write_line("[Settings] Read settings file successfully");
    auto parsed = parse_launcher_settings(text);
    if (!parsed) {
        log.write_line("[Settings] Failed to parse settings: " + parsed.error());
        return default_launcher_settings(app);
    }
    log.write_line("[Settings] Parsed settings successfully");
    return std::move(*parsed);
}

Status replace_file(const std::string& path, std::string_view bytes, const std::function<void()>& before_rename) {
    fs::path target(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    // A hidden name beside the target, unique to this process; created the way a plain file
    // would be (mode 0666 less the umask).
    std::string tmpl;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        tmpl = (dir / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                       std::to_string(attempt)))
                   .string();
        fd = ::open(tmpl.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) return err(os_error_text(errno));
    }
    auto fail = [&](Err e) -> Status {
        if (fd >= 0) ::close(fd);
        ::unlink(tmpl.c_str());
        return e;
    };
    // A file that is being replaced keeps its permission bits.
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);
    if (auto w = write_all(fd, bytes); !w) return fail(std::move(w).take_error());
    if (::fsync(fd) != 0) return fail(err(os_error_text(errno)));
    if (::close(fd) != 0) {
        fd = -1;
        return fail(err(os_error_text(errno)));
    }
    fd = -1;
    if (before_rename) before_rename();
    if (::rename(tmpl.c_str(), path.c_str()) != 0) return fail(err(os_error_text(errno)));
    // Make the rename itself durable; a failure here leaves a complete file either way.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    remove_orphans(dir, target.filename().string());
    return {};
}

Status save_launcher_settings(const App& app, const LauncherSettings& s) {
    const std::string path = settings_file_path(app);
    fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return err("Failed to create config dir: " + ec_text(ec));
    }
    std::string bytes;
    try {
        bytes = launcher_settings_pretty(s);
    } catch (const std::exception& e) {
        return err(std::string("Serialize error: ") + e.what());
    }
    if (auto w = replace_file(path, bytes); !w) return err("Write error: " + w.error());
    return {};
}

}  // namespace pw::config
