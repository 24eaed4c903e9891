/*
 * Launcher start-up for both hosts: a fatal exit, the log file, a .env reader that may only set
 * API_BASE_URL, the backend and update URLs with built-in fallbacks, a job run on an 8 MiB stack,
 * and the app's shared states. start_up opens the log first, so the .env result and base URL lines
 * land in it, and it loads .env before reading API_BASE_URL so a file value can take effect.
 * setup_app must follow start_up because it reads the LogState that start_up manages.
 * handle_exit_requested closes any open Discord IPC connection.
 */
#include "shell/startup.hpp"

#include "build_config.hpp"
#include "config/load.hpp"
#include "files/download_state.hpp"
#include "online/online.hpp"
#include "platform/dir.hpp"
#include "platform/environment.hpp"
#include "platform/file_io.hpp"
#include "platform/limits.hpp"
#include "platform/thread.hpp"
#include "support/http.hpp"
#include "support/lane_thread.hpp"
#include "support/text.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace pw::shell {

// std::endl flushes stderr before std::_Exit, which runs no destructors or atexit handlers. Exit
// status 101 is shared with run_with_8mib_stack.
void fatal_stop(const std::string& message) {
    std::cerr << message << std::endl;
    std::_Exit(101);
}

namespace {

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
        // If the claimed sequence is cut off or invalid, only its first byte is escaped and the
        // scan resumes one byte later. So "a\xFFb" comes out as "a\xFFb", with 'a' and 'b' kept as
        // they are.
        if (i + len <= raw.size() && is_valid_utf8(raw.substr(i, len))) {
            std::string ch(raw.substr(i, len));
            std::string q = debug_quote(ch);
            // Drops the first and last character of debug_quote's result, keeping only the escaped
            // body of this character.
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

// The one variable a ".env" file may set.
constexpr const char* kEnvFileVariable = "API_BASE_URL";

struct EnvLine {
    std::string key, value;
};

// A ".env" line, read the way the common dotenv format has it: optional "export ", a key of
// letters, digits, "_" and "." (not starting with a digit), "=", then a value that is unquoted
// (ends at white space; a "#" after white space starts a comment), in single quotes (literal) or
// in double quotes (backslash escapes). "$NAME" and "${NAME}" in unquoted and double-quoted values
// are replaced by the variable's current value. A failure names the text it was reading and the
// index at which reading stopped.
struct EnvParseError {
    std::string text;
    std::size_t index;
};

bool key_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool key_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// Variables the file defined on earlier lines, for "$NAME" in later ones.
using FileVars = std::map<std::string, std::string>;

// i enters on the '$' and leaves just past the name and its closing brace, if there is one. Names
// take letters, digits and '_', but not '.'. For "${HOME}x" at i=0, the name is HOME and i becomes
// 7. The process environment wins over earlier file lines, and an unknown name yields nothing.
std::string substitute_one(const std::string& value, std::size_t& i, const FileVars& file_vars) {
    // value[i] == '$'
    std::size_t j = i + 1;
    bool braced = j < value.size() && value[j] == '{';
    if (braced) ++j;
    std::size_t n0 = j;
    while (j < value.size() && (std::isalnum(static_cast<unsigned char>(value[j])) || value[j] == '_')) ++j;
    std::string name = value.substr(n0, j - n0);
    if (braced) {
        if (j < value.size() && value[j] == '}') ++j;
    }
    i = j;
    // A bare "$" with no name stays a literal "$", while "${}" yields nothing.
    if (name.empty()) return braced ? "" : "$";
    if (const char* v = std::getenv(name.c_str())) return v;
    auto it = file_vars.find(name);
    return it == file_vars.end() ? std::string() : it->second;
}

// in starts at the value's first non-space character. Error indices count into in, not into the
// whole line. A single-quoted value is taken literally, with no escapes and no substitution. A
// quote left open fails with index in.size().
bool parse_env_value(const std::string& in, std::string& out, EnvParseError& e, const FileVars& file_vars) {
    out.clear();
    enum class Q { None, Single, Double } q = Q::None;
    bool expecting_end = false;
    std::size_t i = 0;
    if (!in.empty() && in[0] == '\'') {
        q = Q::Single;
        i = 1;
    } else if (!in.empty() && in[0] == '"') {
        q = Q::Double;
        i = 1;
    }
    while (i < in.size()) {
        char c = in[i];
        // After a closing quote or unquoted white space, only spaces, tabs and a "#" comment may
        // follow. For "a b", 'b' fails at index 2.
        if (expecting_end) {
            if (c == ' ' || c == '\t') {
                ++i;
                continue;
            }
            if (c == '#') return true;
            e = {in, i};
            return false;
        }
        if (q == Q::Single) {
            if (c == '\'') {
                q = Q::None;
                expecting_end = true;
            } else {
                out += c;
            }
            ++i;
            continue;
        }
        // A backslash as the last character fails at its own index.
        if (c == '\\') {
            if (i + 1 >= in.size()) {
                e = {in, i};
                return false;
            }
            char n = in[i + 1];
            // Only \n, \t, \r, \\, \", \$ and \' are accepted inside double quotes. Any other
            // escape fails at the backslash. Unquoted, the backslash keeps the next character as
            // it is.
            if (q == Q::Double) {
                switch (n) {
                    case 'n': out += '\n'; break;
                    case 't': out += '\t'; break;
                    case 'r': out += '\r'; break;
                    case '\\': case '"': case '$': case '\'': out += n; break;
                    default:
                        e = {in, i};
                        return false;
                }
            } else {
                out += n;
            }
            i += 2;
            continue;
        }
        if (q == Q::Double && c == '"') {
            q = Q::None;
            expecting_end = true;
            ++i;
            continue;
        }
        if (c == '$') {
            out += substitute_one(in, i, file_vars);
            continue;
        }
        if (q == Q::None && (c == ' ' || c == '\t')) {
            expecting_end = true;
            ++i;
            continue;
        }
        // A "#" ends an unquoted value even with no space before it, so "abc#x" yields "abc".
        if (q == Q::None && c == '#') return true;
        out += c;
        ++i;
    }
    if (q != Q::None) {
        e = {in, in.size()};
        return false;
    }
    return true;
}

enum class LineResult { Skip, Var, Bad };

// Error indices here count into the whole line. "export" is taken as a prefix only when no "="
// follows it, so "export=1" sets a variable named export. White space is allowed around "=", and
// nothing or a comment after it gives an empty value.
LineResult parse_env_line(const std::string& line, EnvLine& out, EnvParseError& e, const FileVars& file_vars) {
    std::size_t i = 0;
    auto skip_ws = [&] {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    };
    auto parse_key = [&](std::string& key) {
        if (i >= line.size() || !key_start(line[i])) return false;
        std::size_t k0 = i;
        while (i < line.size() && key_char(line[i])) ++i;
        key = line.substr(k0, i - k0);
        return true;
    };
    skip_ws();
    if (i == line.size() || line[i] == '#') return LineResult::Skip;
    std::string key;
    if (!parse_key(key)) {
        e = {line, i};
        return LineResult::Bad;
    }
    skip_ws();
    if (key == "export" && (i >= line.size() || line[i] != '=')) {
        if (!parse_key(key)) {
            e = {line, i};
            return LineResult::Bad;
        }
        skip_ws();
    }
    if (i >= line.size() || line[i] != '=') {
        e = {line, i};
        return LineResult::Bad;
    }
    ++i;
    skip_ws();
    out.key = key;
    if (i == line.size() || line[i] == '#') {
        out.value.clear();
        return LineResult::Var;
    }
    if (!parse_env_value(line.substr(i), out.value, e, file_vars)) return LineResult::Bad;
    return LineResult::Var;
}

}  // namespace

// The log sits next to the executable when that path is known, otherwise in the current directory.
// If the file can't be opened, the current directory is tried, and nullptr means both attempts
// failed.
std::shared_ptr<LogState> open_log_file(const platform::Paths& paths) {
    std::string primary = "launcher_error.log";
    if (auto exe = paths.executable_path()) {
        fs::path parent = fs::path(*exe).parent_path();
        if (!parent.empty()) primary = (parent / "launcher_error.log").string();
    }
    auto file = platform::File::open_append(primary);
    if (!file) {
        std::cerr << "Failed to open primary log: " << file.error() << ". Trying fallback." << std::endl;
        file = platform::File::open_append("./launcher_error.log");
        if (!file) return nullptr;
    }
    return std::make_shared<LogState>(LogFile(std::move(*file)));
}

// The result is always a line for the log, never an error. The search walks from the current
// directory up to the root and uses the first ".env" found. It stops once parent_path() no longer
// changes the path.
std::string load_env_file() {
    refuse_on_lane_thread("load_env_file");
    std::error_code ec;
    fs::path dir = fs::current_path(ec);
    if (ec) return "[API] Failed to load .env: " + ec.message();
    fs::path found;
    for (fs::path d = dir;; d = d.parent_path()) {
        fs::path candidate = d / ".env";
        if (platform::stat_path(candidate.string(), true)) {
            found = candidate;
            break;
        }
        if (d == d.parent_path()) break;
    }
    if (found.empty()) return "[API] Failed to load .env: path not found";
    auto bytes = platform::read_whole_file(found.string());
    if (!bytes) return "[API] Failed to load .env: " + bytes.error();
    std::istringstream in(std::move(*bytes));
    // The whole file is read by the usual rules, but it supplies the backend base URL alone: a
    // file in any parent folder is nobody's promise, so it never reaches the update servers,
    // the updater or anything else the environment sets.
    FileVars file_vars;
    std::string line;
    while (std::getline(in, line)) {
        // Trims the carriage return of CRLF line endings.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EnvLine var;
        EnvParseError bad;
        switch (parse_env_line(line, var, bad, file_vars)) {
            case LineResult::Skip:
                continue;
            case LineResult::Bad:
                // The first bad line ends reading, and any API_BASE_URL already set by an earlier
                // line stays set.
                return "[API] Failed to load .env: Error parsing line: '" + log_safe(bad.text) +
                       "', error at line index: " + std::to_string(bad.index);
            case LineResult::Var: {
                // Every valid line is recorded for later substitution, and a repeated key replaces
                // the earlier value.
                file_vars[var.key] = var.value;
                if (var.key != kEnvFileVariable) continue;
                const char* existing = std::getenv(var.key.c_str());
                // A set, valid UTF-8 value is kept, and only an unset or non-UTF-8 one is
                // replaced. Once the file has set it, later API_BASE_URL lines are therefore
                // ignored.
                if (existing && is_valid_utf8(existing)) continue;
                platform::set_environment_variable(var.key, var.value);
                // This break leaves only the switch, so reading goes on with the next line.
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

// An unset or non-UTF-8 variable falls back to the built-in URL with an error line. Any other
// value, empty included, is used as it is.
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
    // Only the log line is redacted and passed through log_safe, while the returned URL keeps its
    // credentials.
    return {value, "[API] API_BASE_URL loaded: " + log_safe(redact_url_credentials(value))};
}

std::string read_update_server_url() {
    // Unlike API_BASE_URL, an empty PELLWICK_UPDATE_URL counts as unset.
    if (const char* v = std::getenv("PELLWICK_UPDATE_URL"); v && *v) return v;
    return build::kUpdateServerUrl;
}

// Exceptions thrown by the job are caught on its thread and reported here, ending the process with
// status 101. An exception that is not a std::exception leaves the reported text empty.
void run_with_8mib_stack(const std::function<void()>& job) {
    bool failed = false;
    std::string what;
    auto guarded = [&] {
        try {
            job();
        } catch (const std::exception& e) {
            failed = true;
            what = e.what();
        } catch (...) {
            failed = true;
        }
    };
    if (!platform::run_on_thread(8u * 1024u * 1024u, "app-config", guarded))
        fatal_stop("unable to create thread with 8MiB stack");
    if (failed) {
        std::cerr << "creating the generated application configuration panicked: " << what << std::endl;
        std::_Exit(101);
    }
}

namespace {

// The HTTP client's settings: its descriptor budget is the open-file limit, raised here to the
// most the process may have and logged once.
http::Options client_options(const std::shared_ptr<LogState>& log) {
    // The budget is whatever limit is in force after the attempt, even if raising it failed. The
    // refusal callback holds the log's shared pointer, so the log lives as long as these options.
    auto limit = platform::raise_descriptor_limit();
    std::string line = "[Init] Open file limit: " + std::to_string(limit.now);
    if (limit.now != limit.before) line += " (raised from " + std::to_string(limit.before) + ")";
    if (!limit.error.empty()) line += " (could not be raised: " + limit.error + ")";
    log->line(line);
    http::Options opts;
    opts.descriptor_budget = limit.now;
    opts.on_refused = [log](const std::string& url, const std::string& cause) {
        log->line("[API] Request to " + log_safe(url) + " refused: " + cause);
    };
    return opts;
}

}  // namespace

void start_up(App& app) {
    auto log = open_log_file(app.paths());
    if (!log) fatal_stop("Failed to open any log file");
    {
        auto lk = log->file.lock();
        if (lk.poisoned()) fatal_stop("log lock poisoned");
        auto now = std::chrono::system_clock::now().time_since_epoch();
        // A negative count means the system clock reads earlier than the epoch, which the seconds
        // written below cannot represent.
        if (now.count() < 0) fatal_stop("system clock is earlier than 1970-01-01");
        lk->write_line("----------------------------------------");
        lk->write_line("[Init] Starting application at " +
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count()));
    }
    std::string api_base_url;
    {
        auto lk = log->file.lock();
        if (lk.poisoned()) fatal_stop("log lock poisoned");
        // .env must load before read_api_base_url, because a line in the file may set API_BASE_URL
        // for it.
        lk->write_line(load_env_file());
        auto base = read_api_base_url();
        lk->write_line(base.log_line);
        api_base_url = std::move(base.url);
    }
    auto discord = std::make_shared<DiscordRpcState>();
    discord->client_id = build::kDiscordAppId;
    auto watcher = std::make_shared<FileWatcherState>();
    // Built after the log exists, because client_options writes the descriptor-limit line to it.
    auto client = http::Client::create(client_options(log));
    if (!client) fatal_stop("Failed to build HTTP client: " + client.error());
    auto api = std::make_shared<ApiState>();
    api->api_base_url = std::move(api_base_url);
    api->update_server_url = read_update_server_url();
    api->http_client = std::move(*client);
    app.manage(std::move(discord));
    app.manage(std::move(api));
    app.manage(log);
    app.manage(std::move(watcher));
    app.manage(std::make_shared<DownloadState>());
}

// start_up must have run first, since the LogState is dereferenced unchecked. The settings load
// uses the log's locked file.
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
        std::optional<DiscordIpcConnection> conn;
        // swap moves the connection out of the locked slot and leaves it empty, so a second exit
        // request finds nothing to close. The close result is ignored and the pipe is closed
        // anyway.
        conn.swap(*discord->client.lock());
        if (conn) {
            (void)online::discord_ipc_close(*conn);
            conn->pipe.close();
        }
    }
}

}  // namespace pw::shell
