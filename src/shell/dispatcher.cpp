/*
 * Routes a named call to its row in the command table and answers it once. invoke finds the row by
 * name, then takes one of three paths: synchronous rows run on the caller's thread, plain
 * asynchronous rows are spawned on the runtime, and waiting rows make their task on the caller's
 * thread and start it on a worker. extract builds the positional Args, either parsing each key
 * from the call's JSON object by its Kind or injecting a managed state from the App, and the first
 * failing key rejects the call. Exceptions from a body become error outcomes naming the command.
 * When the runtime cannot take the task, the call is answered at once with the not-scheduled text.
 */
#include "shell/dispatcher.hpp"

#include "support/json_describe.hpp"

#include <exception>
#include <limits>
#include <optional>

namespace pw::shell {

namespace {

// The rejections of a call's arguments: the first key that fails names the text.
Err invalid_args(const ArgSpec& a, std::string_view cmd, const std::string& reason) {
    return err(ErrKind::BadArgs,
               "invalid args `" + std::string(a.key) + "` for command `" + std::string(cmd) + "`: " + reason);
}

Err state_not_managed(const ArgSpec& a, std::string_view cmd) {
    return err(ErrKind::BadArgs, "state not managed for field `" + std::string(a.key) + "` on command `" +
                                     std::string(cmd) + "`. You must call `.manage()` before using this command");
}

// True for kinds read from the call's JSON, false for those injected from the App. The final
// return covers a value outside the listed enumerators.
bool is_parsed(Kind k) {
    switch (k) {
        case Kind::Text:
        case Kind::OptText:
        case Kind::I32:
        case Kind::Port:
        case Kind::Bool:
        case Kind::AnyJson:
        case Kind::GameSettings:
        case Kind::KeyMap:
            return true;
        case Kind::AppHandle:
        case Kind::Window:
        case Kind::ApiState:
        case Kind::DiscordState:
        case Kind::LogState:
        case Kind::WatcherState:
        case Kind::DownloadState:
        case Kind::SettingsState:
            return false;
    }
    return false;
}

// Reads an integer within [lo, hi]; names `expected` in the reader's type and range texts.
Result<std::int64_t> integer_in(const Json& v, std::int64_t lo, std::int64_t hi, const char* expected) {
    using jsontext::invalid_type;
    using jsontext::invalid_value;
    using jsontext::unexpected;
    // Unsigned values are compared as uint64, so one beyond the int64 range is never cast first.
    // Only hi is checked here: such values are never negative, and both callers pass lo <= 0.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(hi)) return err(invalid_value(unexpected(v), expected));
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        // Example: -1 read as Port has lo = 0, so it fails with an invalid-value text naming u16.
        if (i < lo || i > hi) return err(invalid_value(unexpected(v), expected));
        return i;
    }
    // Anything that is neither check's integer, such as a string, gets an invalid-type text.
    return err(invalid_type(unexpected(v), expected));
}

// The error texts returned here carry no key; extract wraps them through invalid_args. Injected
// kinds reach the default branch and yield an empty monostate, but extract never passes them here.
Result<ArgValue> parse_value(Kind kind, const Json& v) {
    using jsontext::invalid_type;
    using jsontext::unexpected;
    switch (kind) {
        case Kind::Text:
            if (!v.is_string()) return err(invalid_type(unexpected(v), "a string"));
            return ArgValue{v.get<std::string>()};
        case Kind::OptText:
            // An explicit null gives the same empty optional that extract gives for an absent key.
            if (v.is_null()) return ArgValue{std::optional<std::string>{}};
            if (!v.is_string()) return err(invalid_type(unexpected(v), "a string"));
            return ArgValue{std::optional<std::string>{v.get<std::string>()}};
        case Kind::I32: {
            auto r = integer_in(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                                "i32");
            if (!r) return std::move(r).take_error();
            return ArgValue{static_cast<std::int32_t>(*r)};
        }
        case Kind::Port: {
            auto r = integer_in(v, 0, 65535, "u16");
            if (!r) return std::move(r).take_error();
            return ArgValue{static_cast<std::uint16_t>(*r)};
        }
        case Kind::Bool:
            if (!v.is_boolean()) return err(invalid_type(unexpected(v), "a boolean"));
            return ArgValue{v.get<bool>()};
        case Kind::AnyJson:
            return ArgValue{v};
        case Kind::GameSettings: {
            // The config reader's own error text passes through unchanged.
            auto r = config::game_settings_from_value(v);
            if (!r) return std::move(r).take_error();
            return ArgValue{std::move(*r)};
        }
        case Kind::KeyMap: {
            auto r = config::key_map_from_value(v);
            if (!r) return std::move(r).take_error();
            return ArgValue{std::move(*r)};
        }
        default:
            break;
    }
    return ArgValue{};
}

}  // namespace

// The error outcome for a row whose body is still to come.
Outcome not_available(std::string_view name) {
    return err("Command " + std::string(name) + " is not available yet");
}

std::string Dispatcher::not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }
std::string Dispatcher::not_scheduled_text(std::string_view name) {
    return "command " + std::string(name) + " could not be started: no worker thread is available";
}

// Only references are stored, so the App and the table must outlive the dispatcher.
Dispatcher::Dispatcher(App& app, const std::vector<Command>& table) : app_(app), table_(table) {}

// Linear scan in which the first row with the name wins, so a later duplicate is never reached.
const Command* Dispatcher::find(std::string_view name) const {
    for (const auto& c : table_)
        if (c.name == name) return &c;
    return nullptr;
}

Result<Args> Dispatcher::extract(const Command& cmd, const CallArgs& call_args, platform::EventSink& window) const {
    Args out(app_, window);
    out.values.reserve(cmd.args.size());
    // A bytes payload leaves obj null. Only parsed kinds fail on that, so a row with only injected
    // arguments still runs.
    const Json* obj = std::get_if<Json>(&call_args);
    for (const auto& a : cmd.args) {
        if (is_parsed(a.kind)) {
            if (!obj) {
                return invalid_args(a, cmd.name,
                                    "command " + std::string(cmd.name) + " expected a value for key " + a.key +
                                        " but the IPC call used a bytes payload");
            }
            const Json* v = nullptr;
            // A JSON value that is not an object counts as having no keys: the first required key
            // is reported missing.
            if (obj->is_object()) {
                auto it = obj->find(a.key);
                if (it != obj->end()) v = &*it;
            }
            if (!v) {
                // An absent OptText becomes an empty optional. Any other absent key rejects the
                // whole call.
                if (a.kind == Kind::OptText) {
                    out.values.emplace_back(std::optional<std::string>{});
                    continue;
                }
                return invalid_args(a, cmd.name, "command " + std::string(cmd.name) + " missing required key " + a.key);
            }
            auto parsed = parse_value(a.kind, *v);
            if (!parsed) return invalid_args(a, cmd.name, parsed.error());
            out.values.push_back(std::move(*parsed));
            continue;
        }
        switch (a.kind) {
            case Kind::AppHandle:
            case Kind::Window:
                // A placeholder keeps later positions aligned with the declaration. Bodies reach
                // these through Args::app() and window().
                out.values.emplace_back(std::monostate{});
                break;
            case Kind::ApiState:
            case Kind::DiscordState:
            case Kind::LogState:
            case Kind::WatcherState:
            case Kind::DownloadState:
            case Kind::SettingsState: {
                ArgValue v;
                bool found = false;
                // Each call instantiates the lambda for one state type. found records whether the
                // App returned a non-null pointer.
                auto take = [&](auto s) {
                    found = static_cast<bool>(s);
                    v = std::move(s);
                };
                if (a.kind == Kind::ApiState) take(app_.state<ApiState>());
                if (a.kind == Kind::DiscordState) take(app_.state<DiscordRpcState>());
                if (a.kind == Kind::LogState) take(app_.state<LogState>());
                if (a.kind == Kind::WatcherState) take(app_.state<FileWatcherState>());
                if (a.kind == Kind::DownloadState) take(app_.state<DownloadState>());
                if (a.kind == Kind::SettingsState) take(app_.state<SettingsState>());
                // A null pointer means no such state was managed on the App.
                if (!found) return state_not_managed(a, cmd.name);
                out.values.push_back(std::move(v));
                break;
            }
            default:
                break;
        }
    }
    return out;
}

// Extraction errors pass through as they are. Exceptions thrown by the body become an error
// outcome, with what() when it is a std::exception.
Outcome Dispatcher::run(const Command& cmd, const CallArgs& args, platform::EventSink& window) const {
    auto extracted = extract(cmd, args, window);
    if (!extracted) return std::move(extracted).take_error();
    try {
        return cmd.body(*extracted);
    } catch (const std::exception& e) {
        return err("command " + std::string(cmd.name) + " failed: " + e.what());
    } catch (...) {
        return err("command " + std::string(cmd.name) + " failed");
    }
}

namespace {

// Rethrows the captured exception only to read its message. A non-standard exception gives the
// text without a reason.
std::string failed_text(std::string_view name, std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return "command " + std::string(name) + " failed: " + x.what();
    } catch (...) {
    }
    return "command " + std::string(name) + " failed";
}

}  // namespace

// One waiting call: its arguments, kept until the task ends, and its one answer.
void Dispatcher::run_waiting(const Command& cmd, CallArgs args, platform::EventSink& window, Reply reply) {
    // Shared between this function and the completion callback, and it also holds the runtime's
    // busy() value for as long as the call lives.
    struct Call {
        CallArgs raw;
        std::optional<Args> args;
        Reply reply;
        Runtime::Busy busy;
    };
    auto call = std::make_shared<Call>(Call{std::move(args), std::nullopt, std::move(reply), app_.runtime().busy()});
    auto extracted = extract(cmd, call->raw, window);
    // Extraction runs on the calling thread, and a rejection is answered before any task exists.
    if (!extracted) return call->reply(std::move(extracted).take_error());
    call->args.emplace(std::move(*extracted));
    Task<OutcomeThen> task;
    try {
        // Making the task can throw. That is answered here with the same failure text a failed
        // task would give.
        task = cmd.body.task(*call->args);
    } catch (...) {
        return call->reply(err(failed_text(cmd.name, std::current_exception())));
    }
    // The task runs on the app's runtime.
    task.set_executor(&app_.runtime());
    auto holder = std::make_shared<Task<OutcomeThen>>(std::move(task));
    // name views the row's text, so the row must outlive the task.
    const std::string_view name = cmd.name;
    auto start = [holder, call, name]() mutable {
        Task<OutcomeThen>::start(std::move(*holder), [call, name](std::optional<OutcomeThen> out, std::exception_ptr e) {
            // The reply is moved out, so the shared Call no longer holds it once the answer is
            // sent.
            Reply r = std::move(call->reply);
            // When an exception arrived, the answer is built from it and no after-answer step is
            // taken.
            Outcome answer = e ? Outcome(err(failed_text(name, e))) : std::move(out->outcome);
            std::function<void()> after = out ? std::move(out->after_answer) : nullptr;
            // The arguments go before the answer: nothing of the call outlives its reply.
            call->args.reset();
            r(std::move(answer));
            if (after) after();  // the answer is out, wherever it went
        });
    };
    bool scheduled = false;
    try {
        // A thrown exception and a false return both lead to the immediate not-scheduled answer
        // below.
        scheduled = app_.runtime().spawn(start);
    } catch (const std::exception&) {
    }
    if (!scheduled) call->reply(err(not_scheduled_text(cmd.name)));
}

// Returns false only for an unknown name. Every other path answers the call exactly once.
bool Dispatcher::invoke(std::string_view name, CallArgs args, platform::EventSink& window, Reply reply) {
    const Command* cmd = find(name);
    if (!cmd) return false;
    if (cmd->sync) {
        reply(run(*cmd, args, window));
        return true;
    }
    if (cmd->body.waits()) {
        run_waiting(*cmd, std::move(args), window, std::move(reply));
        return true;
    }
    // The reply is shared so that it is still here to answer when the task cannot be scheduled.
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    bool scheduled = false;
    try {
        // The closure captures this, cmd and window by reference or pointer, so the dispatcher,
        // the table and the window must outlive the task.
        scheduled = app_.runtime().spawn([this, cmd, args = std::move(args), &window, shared_reply]() mutable {
            (*shared_reply)(run(*cmd, args, window));
        });
    } catch (const std::exception&) {
    }
    if (!scheduled) (*shared_reply)(err(not_scheduled_text(cmd->name)));
    return true;
}

}  // namespace pw::shell
