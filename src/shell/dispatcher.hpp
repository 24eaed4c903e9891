#pragma once
// The command bridge: a call (name + argument object, or raw bytes) reaches its row in the
// command table; arguments are extracted in declaration order, the first failing key rejects
// the call, and the body's outcome answers the call exactly once.

#include "config/settings.hpp"
#include "core/app.hpp"
#include "platform/bridge.hpp"
#include "platform/events.hpp"
#include "support/after_answer.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "support/task.hpp"

#include <cstdint>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace pw::shell {

using Outcome = Result<JsonText>;

enum class Kind {
    Text,          // a JSON string
    OptText,       // a JSON string, or none when absent or null
    I32,           // a JSON integer within the signed 32-bit range
    Port,          // a JSON integer from 0 to 65535
    Bool,          // JSON true or false
    AnyJson,       // any JSON value, null included
    GameSettings,  // a GameSettings record in its JSON form
    KeyMap,        // an object of texts: game command -> key name
    AppHandle,     // injected
    Window,        // injected: the calling window
    ApiState,      // injected managed states
    DiscordState,
    LogState,
    WatcherState,
    DownloadState,
    SettingsState,
};

struct ArgSpec {
    const char* key;
    Kind kind;
};

using ArgValue = std::variant<std::monostate, std::string, std::optional<std::string>, std::int32_t, std::uint16_t,
                              bool, Json, config::GameSettings, config::KeyMap, std::shared_ptr<ApiState>,
                              std::shared_ptr<DiscordRpcState>, std::shared_ptr<LogState>,
                              std::shared_ptr<FileWatcherState>, std::shared_ptr<DownloadState>,
                              std::shared_ptr<SettingsState>>;

// The extracted arguments of one call, by position in the row's declaration.
class Args {
public:
    Args(App& app, platform::EventSink& window) : app_(&app), window_(&window) {}
    std::vector<ArgValue> values;

    const std::string& text(std::size_t i) const { return std::get<std::string>(values.at(i)); }
    const std::optional<std::string>& opt_text(std::size_t i) const {
        return std::get<std::optional<std::string>>(values.at(i));
    }
    std::int32_t i32(std::size_t i) const { return std::get<std::int32_t>(values.at(i)); }
    std::uint16_t port(std::size_t i) const { return std::get<std::uint16_t>(values.at(i)); }
    bool flag(std::size_t i) const { return std::get<bool>(values.at(i)); }
    const Json& json(std::size_t i) const { return std::get<Json>(values.at(i)); }
    const config::GameSettings& game_settings(std::size_t i) const {
        return std::get<config::GameSettings>(values.at(i));
    }
    const config::KeyMap& key_map(std::size_t i) const { return std::get<config::KeyMap>(values.at(i)); }
    App& app() const { return *app_; }
    platform::EventSink& window() const { return *window_; }
    ApiState& api(std::size_t i) const { return *std::get<std::shared_ptr<ApiState>>(values.at(i)); }
    DiscordRpcState& discord(std::size_t i) const {
        return *std::get<std::shared_ptr<DiscordRpcState>>(values.at(i));
    }
    const std::shared_ptr<LogState>& log(std::size_t i) const {
        return std::get<std::shared_ptr<LogState>>(values.at(i));
    }
    const std::shared_ptr<FileWatcherState>& watcher(std::size_t i) const {
        return std::get<std::shared_ptr<FileWatcherState>>(values.at(i));
    }
    const std::shared_ptr<DownloadState>& download(std::size_t i) const {
        return std::get<std::shared_ptr<DownloadState>>(values.at(i));
    }
    const std::shared_ptr<SettingsState>& settings(std::size_t i) const {
        return std::get<std::shared_ptr<SettingsState>>(values.at(i));
    }

private:
    App* app_;
    platform::EventSink* window_;
};

// A row's body: a plain function that runs on a worker (or, for a synchronous row, on the
// caller's thread), or one that returns a task (support/task.hpp) for a body that waits on the
// network, the blocking pool or a timer (a row made with to_blocking, shell/row.hpp, is a task
// that awaits its plain function on the pool). The dispatcher calls a waiting body's function on the calling thread to make its task
// (a coroutine runs nothing then), keeps the call's arguments alive until the task ends, and
// starts the task on a worker; at its waits the task holds no thread.
//
// A waiting body may end with an OutcomeThen (support/after_answer.hpp): the dispatcher answers
// with its outcome and then, on the same thread, takes its step, once, whatever the outcome and
// whether or not the reply got the answer anywhere. The answer is out by then: the window has
// queued it for the page ahead of any later event, the host has written its line.
class Body {
public:
    Body() = default;
    template <class F>
        requires std::invocable<const F&, const Args&>
    Body(F f) {
        using R = std::invoke_result_t<const F&, const Args&>;
        if constexpr (std::is_same_v<R, Task<OutcomeThen>>) waiting_ = std::move(f);
        else if constexpr (std::is_same_v<R, Task<Outcome>>)
            waiting_ = [f = std::move(f)](const Args& a) { return with_no_step(f(a)); };
        else plain_ = [f = std::move(f)](const Args& a) -> Outcome { return f(a); };
    }
    bool waits() const { return static_cast<bool>(waiting_); }
    Outcome operator()(const Args& a) const { return plain_(a); }
    Task<OutcomeThen> task(const Args& a) const { return waiting_(a); }

private:
    static Task<OutcomeThen> with_no_step(Task<Outcome> t) {
        auto out = co_await std::move(t);
        co_return OutcomeThen{std::move(out), {}};
    }

    std::function<Outcome(const Args&)> plain_;
    std::function<Task<OutcomeThen>(const Args&)> waiting_;
};

struct Command {
    std::string_view name;
    bool sync;
    std::vector<ArgSpec> args;
    Body body;
};

// The 55 rows, built once.
const std::vector<Command>& command_table();

// What the page sent as arguments (a JSON value or raw bytes), and the one answer of a call:
// the window's forms, which the host speaks too.
using CallArgs = platform::CallArgs;
using Reply = platform::CallReply;

class Dispatcher {
public:
    explicit Dispatcher(App& app, const std::vector<Command>& table = command_table());

    // Returns false (and drops the call) when no command has this name; the caller then
    // rejects with not_found_text(name). Synchronous commands are answered before this returns;
    // asynchronous ones run on the runtime and answer when they finish, or at once with
    // not_scheduled_text(name) when the runtime can take no task.
    bool invoke(std::string_view name, CallArgs args, platform::EventSink& window, Reply reply);

    // Extracts the arguments of one row (exposed for tests and fuzzing).
    Result<Args> extract(const Command& cmd, const CallArgs& args, platform::EventSink& window) const;

    const Command* find(std::string_view name) const;

    static std::string not_found_text(std::string_view name);
    static std::string not_scheduled_text(std::string_view name);

private:
    Outcome run(const Command& cmd, const CallArgs& args, platform::EventSink& window) const;
    void run_waiting(const Command& cmd, CallArgs args, platform::EventSink& window, Reply reply);

    App& app_;
    const std::vector<Command>& table_;
};

// The answer of a row whose body is still to come.
Outcome not_available(std::string_view name);

}  // namespace pw::shell
