/*
 * Carries out the page's plugin calls: a "plugin:NAME|OP" name is split, checked against a fixed
 * per-plugin grant table, and dispatched to the code for that plugin. Events, app, window, shell,
 * process and fs answer at once, dialogs answer through the host's dialog callback, and updater
 * work runs as tasks on worker threads. Open files and found updates share one counter of resource
 * ids, handed to the page and looked up again under the mutex m_. Every path of a file-system call
 * must pass the launcher's scope first.
 */
#include "platform/plugins.hpp"

#include "platform/os_error.hpp"
#include "support/http.hpp"
#include "support/lane_thread.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace pw::platform {

namespace {

constexpr const char* kNoWorkerThread = "the task could not be started: no worker thread is available";


// The grants of the window "main", per plugin. OS information is registered with none.
const std::map<std::string_view, std::set<std::string_view>>& grants() {
    // A plugin missing from this map is reported as not found, and a listed plugin whose operation
    // is missing as not allowed; "os" is listed with an empty set, so every os operation is
    // refused.
    static const std::map<std::string_view, std::set<std::string_view>> g = {
        {"app", {"version", "name", "identifier"}},
        {"event", {"listen", "unlisten", "emit", "emit_to"}},
        {"window", {"title", "set_title"}},
        {"dialog", {"ask", "confirm", "message", "open", "save"}},
        {"fs",
         {"exists", "stat", "lstat", "fstat", "mkdir", "open", "read", "seek", "write", "close", "read_dir", "read_file",
          "read_text_file", "read_text_file_lines", "write_file", "watch", "unwatch"}},
        {"http", {"fetch", "fetch_cancel", "fetch_read_body", "fetch_send"}},
        {"process", {"exit", "restart"}},
        {"shell", {"execute", "open"}},
        {"updater", {"check", "download", "install", "download_and_install"}},
        {"os", {}},
    };
    return g;
}

// Example: plugin "fs" with op "read_dir" gives "fs.read_dir not allowed. Permissions associated
// with this command: fs:allow-read-dir".
std::string not_allowed(std::string_view plugin, std::string_view op) {
    std::string perm(op);
    for (char& c : perm)
        if (c == '_') c = '-';
    return std::string(plugin) + "." + std::string(op) +
           " not allowed. Permissions associated with this command: " + std::string(plugin) + ":allow-" + perm;
}



// A key set to JSON null reads the same as an absent key, and any lookup in a non-object finds
// nothing.
const Json* member(const Json& o, const char* key) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<std::string> opt_text(const Json& o, const char* key) {
    const Json* v = member(o, key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

bool opt_bool(const Json& o, const char* key, bool fallback = false) {
    const Json* v = member(o, key);
    if (v && v->is_boolean()) return v->get<bool>();
    return fallback;
}

Result<std::string> need_text(const Json& o, const char* key) {
    const Json* v = member(o, key);
    if (!v || !v->is_string())
        return err(ErrKind::BadArgs, std::string("missing or invalid `") + key + "`: expected a string");
    return v->get<std::string>();
}

Result<std::int64_t> need_int(const Json& o, const char* key) {
    const Json* v = member(o, key);
    if (!v || !v->is_number_integer())
        return err(ErrKind::BadArgs, std::string("missing or invalid `") + key + "`: expected an integer");
    return v->get<std::int64_t>();
}

// A string is taken as raw bytes as it is; an array must hold only integers 0 to 255, each
// becoming one byte, and one bad entry fails the whole value.
Result<std::string> need_bytes(const Json& o, const char* key) {
    const Json* v = member(o, key);
    if (v && v->is_string()) return v->get<std::string>();
    if (!v || !v->is_array())
        return err(ErrKind::BadArgs, std::string("missing or invalid `") + key + "`: expected bytes");
    std::string out;
    out.reserve(v->size());
    for (const auto& b : *v) {
        if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
            return err(ErrKind::BadArgs, std::string("invalid `") + key + "`: expected bytes");
        out.push_back(static_cast<char>(b.get<std::int64_t>()));
    }
    return out;
}

// Each byte becomes a number 0 to 255, read as unsigned so high bytes are never negative.
Json bytes_json(std::string_view data) {
    Json a = Json::array();
    for (unsigned char c : data) a.push_back(static_cast<unsigned>(c));
    return a;
}

// Example: "__PELLWICK_CHANNEL__:17" gives 17; text without that start, or with no number after
// it, gives none, and stoll ignores any text after the digits.
std::optional<std::int64_t> channel_id(const Json& args, const char* key) {
    auto t = opt_text(args, key);
    constexpr std::string_view mark = "__PELLWICK_CHANNEL__:";
    if (!t || t->rfind(mark, 0) != 0) return std::nullopt;
    try {
        return std::stoll(t->substr(mark.size()));
    } catch (...) {
        return std::nullopt;
    }
}

Json stat_json(const struct stat& st) {
    // Whole seconds times 1000 plus the nanoseconds cut to milliseconds, so 5 s and 1999999 ns
    // give 5001.
    auto ms = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000; };
    Json j;
    j["isFile"] = S_ISREG(st.st_mode);
    j["isDirectory"] = S_ISDIR(st.st_mode);
    j["isSymlink"] = S_ISLNK(st.st_mode);
    j["size"] = static_cast<std::uint64_t>(st.st_size);
    j["mtime"] = ms(st.st_mtim);
    j["atime"] = ms(st.st_atim);
    j["birthtime"] = nullptr;
    // Read-only means no write bit is set for owner, group or others.
    j["readonly"] = (st.st_mode & 0222) == 0;
    j["mode"] = static_cast<unsigned>(st.st_mode);
    j["uid"] = static_cast<unsigned>(st.st_uid);
    j["gid"] = static_cast<unsigned>(st.st_gid);
    j["nlink"] = static_cast<std::uint64_t>(st.st_nlink);
    j["ino"] = static_cast<std::uint64_t>(st.st_ino);
    j["dev"] = static_cast<std::uint64_t>(st.st_dev);
    return j;
}

Result<std::string> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return os_error(errno).prefixed("failed to open file at path: " + path + " with error: ");
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

bool plugin_granted(std::string_view plugin, std::string_view op) {
    auto it = grants().find(plugin);
    return it != grants().end() && it->second.count(op) > 0;
}

bool shell_open_allowed(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return false;
    std::string scheme(url.substr(0, scheme_end));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https") return false;
    if (url.size() == scheme_end + 3) return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

// Owns one descriptor; the files_ map and any call in progress share it through shared_ptr, so the
// descriptor closes when the last holder lets go, not when close removes the entry.
struct Plugins::OpenFile {
    int fd = -1;
    std::string path;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

Plugins::Plugins(PluginContext context, PluginHost& host, UpdaterConfig updater)
    : ctx_(std::move(context)), host_(host), updater_cfg_(std::move(updater)), scope_(FsScope::launcher(ctx_.paths)) {}

void Plugins::call(std::string_view name, const Json& args, PluginReply reply) {
    // Skips the "plugin:" prefix; example "plugin:fs|read_dir" gives plugin "fs" and op
    // "read_dir".
    std::string_view rest = name.substr(std::string_view("plugin:").size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) {
        reply(err(ErrKind::BadArgs, "plugin call " + std::string(name) + " names no operation"));
        return;
    }
    std::string_view plugin = rest.substr(0, bar), op = rest.substr(bar + 1);
    // An unknown plugin is a bad argument, and a known plugin with an ungranted operation is a
    // refusal, checked in that order.
    if (!grants().count(plugin)) {
        reply(err(ErrKind::BadArgs, "plugin " + std::string(plugin) + " not found"));
        return;
    }
    if (!plugin_granted(plugin, op)) {
        reply(err(ErrKind::Refused, not_allowed(plugin, op)));
        return;
    }
    const Json empty = Json::object();
    // Arguments that are not an object are read as an empty object, so each lookup below finds
    // nothing rather than failing.
    const Json& a = args.is_object() ? args : empty;
    if (plugin == "event") {
        // Both emit operations hand the event to the context's sink with its payload, or JSON null
        // when none is given; listen and unlisten only answer null.
        if (op == "emit" || op == "emit_to") {
            auto event = need_text(a, "event");
            if (!event) return reply(std::move(event).take_error());
            const Json* payload = member(a, "payload");
            ctx_.events.emit(*event, payload ? to_text(*payload) : json_null());
        }
        return reply(json_null());
    }
    if (plugin == "app") {
        // Of the granted operations, anything other than version and name answers the identifier.
        return reply(json_string(op == "version" ? ctx_.version : op == "name" ? ctx_.product_name : ctx_.identifier));
    }
    if (plugin == "window") {
        if (op == "title") return reply(json_string(host_.window_title()));
        auto title = need_text(a, "value");
        if (!title) return reply(std::move(title).take_error());
        host_.set_window_title(*title);
        return reply(json_null());
    }
    if (plugin == "dialog") return dialog(op, a, std::move(reply));
    if (plugin == "process") return process(op, a, std::move(reply));
    if (plugin == "shell") return shell(op, a, std::move(reply));
    if (plugin == "updater") return updater(op, a, std::move(reply));
    // File-system operations run and answer on the calling thread.
    if (plugin == "fs") return reply(fs(op, a));
    if (plugin == "http") {
        // Fetch is refused for every address, and since no fetch resource is ever made, every
        // other http operation reports its rid as invalid.
        if (op == "fetch") {
            const Json* cfg = member(a, "clientConfig");
            std::string url = cfg ? opt_text(*cfg, "url").value_or("") : "";
            return reply(err(ErrKind::Refused, "url not allowed on the configured scope: " + url));
        }
        auto rid = member(a, "rid");
        return reply(err(ErrKind::BadArgs, "resource id " + (rid ? rid->dump() : std::string("null")) + " is invalid"));
    }
    reply(err(ErrKind::Refused, not_allowed(plugin, op)));
}

void Plugins::dialog(std::string_view op, const Json& a, PluginReply reply) {
    DialogRequest r;
    r.op = std::string(op);
    const Json empty = Json::object();
    const Json* o = member(a, "options");
    // Open and save take their fields from the "options" object; the message dialogs take them
    // from the arguments themselves.
    const Json& src = (op == "open" || op == "save") ? (o ? *o : empty) : a;
    r.title = opt_text(src, "title");
    r.kind = opt_text(src, "kind");
    if (r.kind && *r.kind != "info" && *r.kind != "warning" && *r.kind != "error")
        return reply(err(ErrKind::BadArgs, "unknown dialog kind: " + *r.kind));
    r.message = opt_text(src, "message").value_or("");
    r.ok_label = opt_text(src, "okLabel");
    r.cancel_label = opt_text(src, "cancelLabel");
    r.directory = opt_bool(src, "directory");
    r.multiple = opt_bool(src, "multiple");
    r.default_path = opt_text(src, "defaultPath");
    // The answer is sent from the host's callback, with the dialog's JSON result as text.
    host_.dialogs().show(r, [reply = std::move(reply)](Json answer) { reply(to_text(answer)); });
}

void Plugins::process(std::string_view op, const Json& a, PluginReply reply) {
    if (op == "exit") {
        int code = 0;
        if (const Json* c = member(a, "code"); c && c->is_number_integer()) code = c->get<int>();
        // The page is answered before the exit is queued on the main thread, so the reply is sent
        // while the app still runs.
        reply(json_null());
        host_.post_main([this, code] { host_.exit_app(code); });
        return;
    }
    // Restart is the only other granted operation.
    reply(json_null());
    host_.post_main([this] { host_.restart_app(); });
}

void Plugins::shell(std::string_view op, const Json& a, PluginReply reply) {
    // Execute is refused for every program; open accepts only what shell_open_allowed passes.
    if (op == "execute") return reply(err(ErrKind::Refused, "program not allowed on the configured shell scope"));
    auto path = need_text(a, "path");
    if (!path) return reply(std::move(path).take_error());
    if (!shell_open_allowed(*path))
        return reply(err(ErrKind::Refused, "only http and https addresses may be opened: " + *path));
    host_.open_external(*path);
    reply(json_null());
}

// A plugin's task starts on a worker, as a command's does: no line of it runs on the main thread.
void Plugins::start(Task<Result<JsonText>> task, PluginReply reply) {
    // The task and the reply sit behind shared_ptr, so the spawned lambda and the completion
    // lambda can each hold them by copy.
    task.set_executor(ctx_.tasks);
    auto holder = std::make_shared<Task<Result<JsonText>>>(std::move(task));
    auto shared = std::make_shared<PluginReply>(std::move(reply));
    // Without an exception the task's value is passed on; an exception becomes an Io error with
    // its what() text, or a plain message for a non-standard one.
    auto answer = [shared](std::optional<Result<JsonText>> out, std::exception_ptr e) {
        if (!e) return (*shared)(std::move(*out));
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            (*shared)(err(ErrKind::Io, x.what()));
        } catch (...) {
            (*shared)(err(ErrKind::Io, "the task failed"));
        }
    };
    bool started =
        ctx_.tasks && ctx_.spawn([holder, answer] { Task<Result<JsonText>>::start(std::move(*holder), answer); });
    // With no task executor or a failed spawn, the reply gets the error at once and the task is
    // never started.
    if (!started) (*shared)(err(ErrKind::Io, kNoWorkerThread));
}

Task<Result<JsonText>> Plugins::check_update() {
    auto client = ctx_.http_client();
    if (!client) co_return err(ErrKind::Transport, "the HTTP client is not available");
    auto r = co_await check_for_update(std::move(client), updater_cfg_);
    if (!r) co_return std::move(r).take_error();
    // No newer version answers null and registers nothing.
    if (!r->has_value()) co_return json_null();
    std::int64_t rid;
    OJson out;
    {
        std::lock_guard lk(m_);
        // The rid comes from the counter that open files also use, so an update and a file never
        // share an id; the update stays in updates_ for later download or install calls.
        rid = next_rid_++;
        updates_[rid] = **r;
    }
    out["available"] = true;
    out["version"] = (*r)->version;
    out["currentVersion"] = updater_cfg_.current_version;
    // An empty date or empty notes go to the page as null.
    out["date"] = (*r)->date.empty() ? OJson(nullptr) : OJson((*r)->date);
    out["body"] = (*r)->notes.empty() ? OJson(nullptr) : OJson((*r)->notes);
    out["rid"] = rid;
    co_return to_text(out);
}

Task<Result<JsonText>> Plugins::run_update(AvailableUpdate update, std::optional<std::int64_t> channel, bool download,
                                           bool install, std::int64_t rid) {
    std::string package;
    if (download) {
        DownloadProgress p;
        // Progress goes out only when the page passed a channel; without one, the download runs
        // silently.
        auto send = [this, channel](OJson m) {
            if (channel) host_.send_channel(*channel, to_text(m));
        };
        p.started = [send](std::optional<std::uint64_t> len) {
            OJson data = OJson::object();
            if (len) data["contentLength"] = *len;
            send(OJson{{"event", "Started"}, {"data", data}});
        };
        p.chunk = [send](std::uint64_t n) { send(OJson{{"event", "Progress"}, {"data", {{"chunkLength", n}}}}); };
        p.finished = [send] { send(OJson{{"event", "Finished"}}); };
        auto client = ctx_.http_client();
        if (!client) co_return err(ErrKind::Transport, "the HTTP client is not available");
        auto body = co_await download_package(std::move(client), update.url, std::move(p));
        if (!body) co_return std::move(body).take_error();
        package = std::move(*body);
    }
    // Download only: the package is stored under the update's rid for a later install, replacing
    // any earlier one.
    if (!install) {
        std::lock_guard lk(m_);
        downloaded_[rid] = std::move(package);
        co_return json_null();
    }
    // Install only: the stored package is taken out and removed, so a second install needs a new
    // download; download and install together use the fresh package directly.
    if (!download) {
        std::lock_guard lk(m_);
        auto it = downloaded_.find(rid);
        if (it == downloaded_.end()) co_return err(ErrKind::BadArgs, "the update has not been downloaded");
        package = std::move(it->second);
        downloaded_.erase(it);
    }
    // The signature's hash of the whole package and the new executable's write and flush.
    auto ok = co_await on_pool(ctx_.blocking, [&] { return install_update(updater_cfg_, update, package); });
    if (!ok) co_return std::move(ok).take_error();
    co_return json_null();
}

void Plugins::updater(std::string_view op, const Json& a, PluginReply reply) {
    // Check needs no rid; every other operation copies its found update out under the lock, so the
    // task works on its own copy.
    if (op == "check") return start(check_update(), std::move(reply));
    auto rid = need_int(a, "rid");
    if (!rid) return reply(std::move(rid).take_error());
    AvailableUpdate update;
    {
        std::lock_guard lk(m_);
        auto it = updates_.find(*rid);
        if (it == updates_.end())
            return reply(err(ErrKind::BadArgs, "resource id " + std::to_string(*rid) + " is invalid"));
        update = it->second;
    }
    auto channel = channel_id(a, "onEvent");
    // Example: "download" sets only download, "install" only install, and "download_and_install"
    // both.
    bool download = op == "download" || op == "download_and_install";
    bool install = op == "install" || op == "download_and_install";
    start(run_update(std::move(update), channel, download, install, *rid), std::move(reply));
}

Result<JsonText> Plugins::fs(std::string_view op, const Json& a) {
    refuse_on_lane_thread("the file-system plugin");
    // Operations on an open file look up their rid; the shared_ptr is copied under the lock, and
    // close only drops the map entry, so a read still running on the same file keeps its
    // descriptor.
    if (op == "read" || op == "seek" || op == "write" || op == "fstat" || op == "close") {
        auto rid = need_int(a, "rid");
        if (!rid) return std::move(rid).take_error();
        std::shared_ptr<OpenFile> f;
        {
            std::lock_guard lk(m_);
            auto it = files_.find(*rid);
            if (it == files_.end()) return err(ErrKind::BadArgs, "resource id " + std::to_string(*rid) + " is invalid");
            f = it->second;
            if (op == "close") files_.erase(it);
        }
        if (op == "close") return json_null();
        if (op == "fstat") {
            struct stat st {};
            if (::fstat(f->fd, &st) != 0) return os_error(errno).prefixed("failed to get metadata: ");
            return to_text(stat_json(st));
        }
        if (op == "read") {
            auto len = need_int(a, "len");
            if (!len) return std::move(len).take_error();
            // Lengths from 0 to 64 MiB (64 << 20 = 67108864 bytes) are accepted, and the buffer
            // has that size before the read.
            if (*len < 0 || *len > (64 << 20)) return err(ErrKind::BadArgs, "invalid read length");
            std::string buf(static_cast<std::size_t>(*len), '\0');
            // One read call, which may return fewer bytes than asked; the buffer is cut to the
            // count and nread tells the page.
            ssize_t n = ::read(f->fd, buf.data(), buf.size());
            if (n < 0) return os_error(errno).prefixed("failed to read: ");
            buf.resize(static_cast<std::size_t>(n));
            return to_text(Json{{"data", bytes_json(buf)}, {"nread", n}});
        }
        if (op == "seek") {
            auto offset = need_int(a, "offset");
            if (!offset) return std::move(offset).take_error();
            std::int64_t whence = 0;
            if (const Json* w = member(a, "whence"); w && w->is_number_integer()) whence = w->get<std::int64_t>();
            // A whence of 1 counts from the current position and 2 from the end; 0, any other
            // number or no whence counts from the start.
            int wh = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
            off_t pos = ::lseek(f->fd, static_cast<off_t>(*offset), wh);
            if (pos < 0) return os_error(errno).prefixed("failed to seek: ");
            return to_text(Json(static_cast<std::int64_t>(pos)));
        }
        // The remaining rid operation is write: one write call, whose count may be smaller than
        // the data.
        auto data = need_bytes(a, "data");
        if (!data) return std::move(data).take_error();
        ssize_t n = ::write(f->fd, data->data(), data->size());
        if (n < 0) return os_error(errno).prefixed("failed to write: ");
        return to_text(Json(static_cast<std::int64_t>(n)));
    }
    if (op == "unwatch") {
        auto rid = need_int(a, "rid");
        if (!rid) return std::move(rid).take_error();
        if (auto ok = host_.unwatch(*rid); !ok) return std::move(ok).take_error();
        return json_null();
    }
    // Every path is checked against the scope before any watch starts, so one forbidden path fails
    // the whole call.
    if (op == "watch") {
        const Json* list = member(a, "paths");
        if (!list || !list->is_array() || list->empty())
            return err(ErrKind::BadArgs, "missing or invalid `paths`: expected a list of paths");
        std::vector<std::string> paths;
        for (const auto& p : *list) {
            if (!p.is_string()) return err(ErrKind::BadArgs, "missing or invalid `paths`: expected a list of paths");
            std::string path = p.get<std::string>();
            if (!scope_.allows(path))
                return err(ErrKind::Refused,
                           "forbidden path: " + path + ", it is not allowed on the configured file-system scope");
            paths.push_back(std::move(path));
        }
        auto channel = channel_id(a, "onEvent");
        if (!channel) return err(ErrKind::BadArgs, "missing or invalid `onEvent`: expected a channel");
        const Json* o = member(a, "options");
        bool recursive = o ? opt_bool(*o, "recursive") : false;
        // The host's watch id is the answer, which unwatch takes later.
        auto id = host_.watch(paths, recursive, *channel);
        if (!id) return std::move(id).take_error();
        return to_text(Json(*id));
    }

    auto path = need_text(a, "path");
    if (!path) return std::move(path).take_error();
    // Every remaining operation takes one path and is refused unless the scope allows it.
    if (!scope_.allows(*path))
        return err(ErrKind::Refused,
                   "forbidden path: " + *path + ", it is not allowed on the configured file-system scope");
    const Json empty = Json::object();
    const Json* o = member(a, "options");
    const Json& opts = o ? *o : empty;

    if (op == "exists") {
        struct stat st {};
        // stat follows links, so a dangling link and any stat failure both answer false.
        return json_bool(::stat(path->c_str(), &st) == 0);
    }
    if (op == "stat" || op == "lstat") {
        struct stat st {};
        int rc = op == "stat" ? ::stat(path->c_str(), &st) : ::lstat(path->c_str(), &st);
        if (rc != 0) return os_error(errno).prefixed("failed to get metadata of path: " + *path + " with error: ");
        return to_text(stat_json(st));
    }
    if (op == "mkdir") {
        std::error_code ec;
        // Recursive creation reports no error for a folder that already exists; the single mkdir
        // with mode 0755 fails on one with EEXIST.
        if (opt_bool(opts, "recursive")) fs::create_directories(*path, ec);
        else if (::mkdir(path->c_str(), 0755) != 0)
            return os_error(errno).prefixed("failed to create directory at path: " + *path + " with error: ");
        if (ec) return os_error(ec, "failed to create directory at path: " + *path + " with error: " + ec.message());
        return json_null();
    }
    if (op == "read_dir") {
        std::error_code ec;
        Json list = Json::array();
        // An error from opening or stepping the folder ends the loop and fails the whole listing;
        // isDirectory and isFile follow links, isSymlink does not.
        for (fs::directory_iterator it(*path, ec), end; !ec && it != end; it.increment(ec)) {
            auto st = it->symlink_status(ec);
            list.push_back({{"name", it->path().filename().string()},
                            {"isDirectory", it->is_directory(ec)},
                            {"isFile", it->is_regular_file(ec)},
                            {"isSymlink", fs::is_symlink(st)}});
        }
        if (ec) return os_error(ec, "failed to read directory at path: " + *path + " with error: " + ec.message());
        return to_text(list);
    }
    if (op == "read_file" || op == "read_text_file" || op == "read_text_file_lines") {
        auto data = read_whole(*path);
        if (!data) return std::move(data).take_error();
        if (op == "read_file") return to_text(bytes_json(*data));
        if (op == "read_text_file") return to_text(Json(*data));
        Json lines = Json::array();
        std::istringstream in(*data);
        std::string line;
        // Lines split at '\n' with one trailing '\r' removed; example "a\r\nb\n" gives ["a","b"],
        // and a final newline adds no empty line.
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        return to_text(lines);
    }
    if (op == "write_file") {
        auto data = need_bytes(a, "data");
        if (!data) return std::move(data).take_error();
        // create defaults to true; append writes at the end, otherwise the file is cut to zero
        // length first.
        int flags = O_WRONLY | O_CLOEXEC | (opt_bool(opts, "create", true) ? O_CREAT : 0) |
                    (opt_bool(opts, "append") ? O_APPEND : O_TRUNC);
        int fd = ::open(path->c_str(), flags, 0644);
        if (fd < 0) return os_error(errno).prefixed("failed to open file at path: " + *path + " with error: ");
        std::size_t off = 0;
        // Partial writes continue from where they stopped and EINTR retries; errno is saved before
        // close can change it.
        while (off < data->size()) {
            ssize_t n = ::write(fd, data->data() + off, data->size() - off);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                int e = errno;
                ::close(fd);
                return os_error(e).prefixed("failed to write file at path: " + *path + " with error: ");
            }
            off += static_cast<std::size_t>(n);
        }
        ::close(fd);
        return json_null();
    }
    if (op == "open") {
        bool rd = opt_bool(opts, "read", true), wr = opt_bool(opts, "write"), ap = opt_bool(opts, "append");
        // Example: default options open read-only; write or append alone give write-only, and with
        // read as well read-write; createNew adds O_EXCL, so an existing file fails.
        int flags = O_CLOEXEC | ((rd && (wr || ap)) ? O_RDWR : (wr || ap) ? O_WRONLY : O_RDONLY);
        if (ap) flags |= O_APPEND;
        if (opt_bool(opts, "truncate")) flags |= O_TRUNC;
        if (opt_bool(opts, "create")) flags |= O_CREAT;
        if (opt_bool(opts, "createNew")) flags |= O_CREAT | O_EXCL;
        int fd = ::open(path->c_str(), flags, 0644);
        if (fd < 0) return os_error(errno).prefixed("failed to open file at path: " + *path + " with error: ");
        auto f = std::make_shared<OpenFile>();
        f->fd = fd;
        f->path = *path;
        // The descriptor becomes a resource id under the lock, from the counter shared with
        // updates.
        std::lock_guard lk(m_);
        std::int64_t rid = next_rid_++;
        files_[rid] = std::move(f);
        return to_text(Json(rid));
    }
    return err(ErrKind::Refused, not_allowed("fs", op));
}

}  // namespace pw::platform
