#include "shell/startup.hpp"

#include "build_config.hpp"
#include "config/load.hpp"
#include "support/http.hpp"
#include "support/text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace pw::shell {

void fatal_stop(const std::string& message) {
    std::cerr << message << std::endl;
    std::_Exit(101);
}

namespace {

int open_append(const std::string& path, std::string& error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        int e = errno;
        error = std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
    }
    return fd;
}

// The debug form of raw bytes that are not valid UTF-8: valid runs as they are, other bytes as \xNN.
std::string debug_bytes(std::string_view raw) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < raw.size()) {
        // Find the longest valid UTF-8 prefix starting here, one character at a time.
        std::size_t len = 1;
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) len = 3;
        else if (c >= 0xF0 && c <= 0xF4) len = 4;
        if (i + len <= raw.size() && is_valid_utf8(raw.substr(i, len))) {
            std::string ch(raw.substr(i, len));
            std::string q = debug_quote(ch);
            out += q.substr(1, q.size() - 2);
            i += len;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
            ++i;
        }
    }
    return out + "\"";
}

struct EnvLine {
    std::string key, value;
};

bool is_key_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// One line of a ".env" file. Returns false with the index where reading failed.
enum class LineResult { Skip, Var, Bad };
LineResult parse_env_line(const std::string& line, EnvLine& out, std::size_t& bad_index) {
    std::size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i == line.size() || line[i] == '#') return LineResult::Skip;
    if (line.compare(i, 7, "export ") == 0) {
        i += 7;
        while (i < line.size() && line[i] == ' ') ++i;
    }
    std::size_t k0 = i;
    while (i < line.size() && is_key_char(line[i])) ++i;
    if (i == k0) {
        bad_index = i;
        return LineResult::Bad;
    }
    out.key = line.substr(k0, i - k0);
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] != '=') {
        bad_index = i;
        return LineResult::Bad;
    }
    ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::string value;
    if (i < line.size() && line[i] == '\'') {
        std::size_t close = line.find('\'', i + 1);
        if (close == std::string::npos) {
            bad_index = line.size();
            return LineResult::Bad;
        }
        value = line.substr(i + 1, close - i - 1);
        i = close + 1;
    } else if (i < line.size() && line[i] == '"') {
        ++i;
        bool closed = false;
        while (i < line.size()) {
            char c = line[i];
            if (c == '\\' && i + 1 < line.size()) {
                char n = line[i + 1];
                switch (n) {
                    case 'n': value += '\n'; break;
                    case 't': value += '\t'; break;
                    case 'r': value += '\r'; break;
                    case '\\': case '"': case '\'': case '$': value += n; break;
                    default:
                        bad_index = i;
                        return LineResult::Bad;
                }
                i += 2;
                continue;
            }
            if (c == '"') {
                closed = true;
                ++i;
                break;
            }
            value += c;
            ++i;
        }
        if (!closed) {
            bad_index = line.size();
            return LineResult::Bad;
        }
    } else {
        std::size_t v0 = i;
        while (i < line.size() && !(line[i] == '#' && i > v0 && std::isspace(static_cast<unsigned char>(line[i - 1]))))
            ++i;
        value = line.substr(v0, i - v0);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
        i = line.size();
    }
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i < line.size() && line[i] != '#') {
        bad_index = i;
        return LineResult::Bad;
    }
    out.value = std::move(value);
    return LineResult::Var;
}

}  // namespace

std::shared_ptr<LogState> open_log_file(const platform::Paths& paths) {
    std::string primary = "launcher_error.log";
    if (auto exe = paths.executable_path()) {
        fs::path parent = fs::path(*exe).parent_path();
        if (!parent.empty()) primary = (parent / "launcher_error.log").string();
    }
    std::string error;
    int fd = open_append(primary, error);
    if (fd < 0) {
        std::cerr << "Failed to open primary log: " << error << ". Trying fallback." << std::endl;
        fd = open_append("./launcher_error.log", error);
        if (fd < 0) return nullptr;
    }
    return std::make_shared<LogState>(LogFile(fd));
}

std::string load_env_file() {
    std::error_code ec;
    fs::path dir = fs::current_path(ec);
    if (ec) return "[API] Failed to load .env: " + ec.message();
    fs::path found;
    for (fs::path d = dir;; d = d.parent_path()) {
        fs::path candidate = d / ".env";
        if (fs::exists(candidate, ec)) {
            found = candidate;
            break;
        }
        if (d == d.parent_path()) break;
    }
    if (found.empty()) return "[API] Failed to load .env: path not found";
    std::ifstream in(found, std::ios::binary);
    if (!in) return "[API] Failed to load .env: " + std::string(std::strerror(errno));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EnvLine var;
        std::size_t bad = 0;
        switch (parse_env_line(line, var, bad)) {
            case LineResult::Skip:
                continue;
            case LineResult::Bad:
                return "[API] Failed to load .env: Error parsing line: '" + log_safe(line) +
                       "', error at line index: " + std::to_string(bad);
            case LineResult::Var: {
                const char* existing = std::getenv(var.key.c_str());
                if (existing && is_valid_utf8(existing)) continue;
                ::setenv(var.key.c_str(), var.value.c_str(), 1);
                break;
            }
        }
    }
    return "[API] Loaded .env file successfully";
}

std::string builtin_api_base_url() { return std::string("http://") + build::kDefaultApiHost + ":8080/api"; }

std::string redact_url_credentials(const std::string& url) {
    auto scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    auto auth_start = scheme + 3;
    auto auth_end = url.find_first_of("/?#", auth_start);
    auto at = url.rfind('@', auth_end == std::string::npos ? std::string::npos : auth_end);
    if (at == std::string::npos || at < auth_start) return url;
    return url.substr(0, auth_start) + "***@" + url.substr(at + 1);
}

BaseUrl read_api_base_url() {
    const char* v = std::getenv("API_BASE_URL");
    if (!v) {
        return {builtin_api_base_url(),
                "[API] API_BASE_URL error: environment variable not found. Using fallback URL."};
    }
    std::string value(v);
    if (!is_valid_utf8(value)) {
        return {builtin_api_base_url(), "[API] API_BASE_URL error: environment variable was not valid unicode: " +
                                            debug_bytes(value) + ". Using fallback URL."};
    }
    return {value, "[API] API_BASE_URL loaded: " + log_safe(redact_url_credentials(value))};
}

void start_up(App& app) {
    auto log = open_log_file(app.paths());
    if (!log) fatal_stop("Failed to open any log file");
    {
        auto lk = log->file.lock();
        if (lk.poisoned()) fatal_stop("log lock poisoned");
        auto now = std::chrono::system_clock::now().time_since_epoch();
        if (now.count() < 0) fatal_stop("system clock is earlier than 1970-01-01");
        lk->write_line("----------------------------------------");
        lk->write_line("[Init] Starting application at " +
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count()));
    }
    std::string api_base_url;
    {
        auto lk = log->file.lock();
        if (lk.poisoned()) fatal_stop("log lock poisoned");
        lk->write_line(load_env_file());
        auto base = read_api_base_url();
        lk->write_line(base.log_line);
        api_base_url = std::move(base.url);
    }
    auto discord = std::make_shared<DiscordRpcState>();
    discord->client_id = build::kDiscordAppId;
    auto watcher = std::make_shared<FileWatcherState>();
    auto client = http::Client::create();
    if (!client) fatal_stop("Failed to build HTTP client: " + client.error());
    auto api = std::make_shared<ApiState>();
    api->api_base_url = std::move(api_base_url);
    api->http_client = std::move(*client);
    app.manage(std::move(discord));
    app.manage(std::move(api));
    app.manage(log);
    app.manage(std::move(watcher));
    app.manage(std::make_shared<DownloadState>());
}

void setup_app(App& app) {
    auto log = app.state<LogState>();
    auto lk = log->file.lock();
    if (lk.poisoned()) fatal_stop("log lock poisoned");
    auto settings = config::load_launcher_settings(app, *lk);
    app.manage(std::make_shared<SettingsState>(std::move(settings)));
}

void handle_exit_requested(App& app) {
    if (auto log = app.state<LogState>()) log->line("[Exit] Exit requested. Closing Discord RPC and shutting down.");
    if (auto discord = app.state<DiscordRpcState>()) {
        auto lk = discord->client.lock();
        if (lk->has_value()) {
            if ((*lk)->pipe >= 0) ::close((*lk)->pipe);
            lk->reset();
        }
    }
}

}  // namespace pw::shell
