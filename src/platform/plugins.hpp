#pragma once
// The window's plugins, called by the page with names "plugin:NAME|OPERATION": event, dialog,
// process, shell, file system, HTTP, OS information and updater. Every call passes the window's
// grants first; a call without a grant, or outside the file-system, HTTP or shell scope, is
// refused with a text naming what was refused.

#include "platform/dialogs.hpp"
#include "platform/events.hpp"
#include "platform/fs_scope.hpp"
#include "platform/paths.hpp"
#include "platform/updater.hpp"
#include "support/json.hpp"
#include "support/on_pool.hpp"
#include "support/result.hpp"
#include "support/task.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw::http {
class Client;
}

namespace pw::platform {

using PluginReply = std::function<void(Result<JsonText>)>;

// What the plugins need of the window. Called on the main thread unless noted.
class PluginHost {
public:
    virtual ~PluginHost() = default;
    virtual Dialogs& dialogs() = 0;
    // Sends a message to a channel of the page; any thread, in order.
    virtual void send_channel(std::int64_t id, const JsonText& message) = 0;
    // Runs `fn` on the main thread, after what was posted before.
    virtual void post_main(std::function<void()> fn) = 0;
    virtual void exit_app(int code) = 0;
    virtual void restart_app() = 0;
    // Opens an address in the system browser.
    virtual void open_external(const std::string& url) = 0;
    // Starts watching folders or files (and, when recursive, every folder below them); each change
    // goes to the channel as {"type", "paths"}. Returns the watch's id.
    virtual Result<std::int64_t> watch(const std::vector<std::string>& paths, bool recursive, std::int64_t channel) = 0;
    virtual Status unwatch(std::int64_t id) = 0;
    virtual std::string window_title() = 0;
    virtual void set_window_title(const std::string& title) = 0;
};

// What the plugins need of the launcher: its folders, where events go, its name and version,
// its task runtime (workers, their executor and the blocking pool) and the shared HTTP client.
struct PluginContext {
    const Paths& paths;
    EventSink& events;
    std::string product_name, version, identifier;
    // Runs a task on the launcher's task runtime; false when it cannot be started.
    std::function<bool(std::function<void()>)> spawn;
    // The launcher's HTTP client; null while there is none.
    std::function<std::shared_ptr<http::Client>()> http_client;
    // Where a plugin's task goes on after its waits: the runtime's workers.
    Executor* tasks = nullptr;
    // Runs file and hashing work on the runtime's blocking pool; false when it has no thread.
    BlockingPost blocking;
};

// Whether the window "main" is granted this operation of this plugin.
bool plugin_granted(std::string_view plugin, std::string_view op);

// Whether shell open may open this address (http and https only).
bool shell_open_allowed(std::string_view url);

class Plugins {
public:
    Plugins(PluginContext context, PluginHost& host, UpdaterConfig updater);

    static bool is_plugin_call(std::string_view name) { return name.rfind("plugin:", 0) == 0; }

    // Handles one "plugin:..." call from the main thread; answers exactly once (maybe later).
    void call(std::string_view name, const Json& args, PluginReply reply);

private:
    void dialog(std::string_view op, const Json& args, PluginReply reply);
    void process(std::string_view op, const Json& args, PluginReply reply);
    void shell(std::string_view op, const Json& args, PluginReply reply);
    void updater(std::string_view op, const Json& args, PluginReply reply);
    Result<JsonText> fs(std::string_view op, const Json& args);
    // The updater's two tasks: the check, and the download and/or installation of update `rid`.
    Task<Result<JsonText>> check_update();
    Task<Result<JsonText>> run_update(AvailableUpdate update, std::optional<std::int64_t> channel, bool download,
                                      bool install, std::int64_t rid);
    // Starts a task on a worker; `reply` gets its answer, or the reason it could not start.
    void start(Task<Result<JsonText>> task, PluginReply reply);

    PluginContext ctx_;
    PluginHost& host_;
    UpdaterConfig updater_cfg_;
    FsScope scope_;

    std::mutex m_;
    std::int64_t next_rid_ = 1;
    std::map<std::int64_t, AvailableUpdate> updates_;
    std::map<std::int64_t, std::string> downloaded_;
    struct OpenFile;
    std::map<std::int64_t, std::shared_ptr<OpenFile>> files_;
};

}  // namespace pw::platform
