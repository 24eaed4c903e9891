#pragma once
// Typed rows of the command table. A row names its keys with their kinds, and its body takes one
// parameter per key, in the keys' order, of exactly the type that key's kind delivers:
//
//   row("save_install_path", kSync, arg<K::Text>("path"), arg<K::SettingsState>("state"))
//       .to([](const std::string& path, const std::shared_ptr<SettingsState>& state) { ... })
//
// The values are unpacked by position from the kinds themselves, so a body whose parameters do
// not match its keys (one too many or too few, two swapped, a text taken as a number) does not
// compile, where reading the arguments by index would only fail when the command is called.
//
//   kind                        parameter
//   Text                        const std::string&
//   OptText                     const std::optional<std::string>&
//   I32                         std::int32_t
//   Port                        std::uint16_t
//   Bool                        bool
//   AnyJson                     const Json&
//   GameSettings                const config::GameSettings&
//   KeyMap                      const config::KeyMap&
//   AppHandle                   App&
//   Window                      platform::EventSink&
//   ApiState ... SettingsState  const std::shared_ptr<the state>&
//
// A row without an appHandle key whose body still needs the application takes `App&` before
// the keys' parameters. A body that is file work from its start to its end is bound with
// to_blocking instead of to: the command's task runs it on the blocking pool and awaits it. The parameters are references into the call's arguments, which the
// dispatcher keeps alive until a waiting body's task ends.

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "shell/dispatcher.hpp"

namespace pw::shell {

namespace row_detail {

// What a kind delivers to a body, and how it is read from the extracted arguments.
template <Kind K>
struct Delivered;

#define PW_DELIVERED(KIND, TYPE, READ)                                  \
    template <>                                                         \
    struct Delivered<Kind::KIND> {                                      \
        using type = TYPE;                                              \
        static type from(const Args& a, std::size_t i) { return READ; } \
    }
PW_DELIVERED(Text, const std::string&, a.text(i));
PW_DELIVERED(OptText, const std::optional<std::string>&, a.opt_text(i));
PW_DELIVERED(I32, std::int32_t, a.i32(i));
PW_DELIVERED(Port, std::uint16_t, a.port(i));
PW_DELIVERED(Bool, bool, a.flag(i));
PW_DELIVERED(AnyJson, const Json&, a.json(i));
PW_DELIVERED(GameSettings, const config::GameSettings&, a.game_settings(i));
PW_DELIVERED(KeyMap, const config::KeyMap&, a.key_map(i));
PW_DELIVERED(AppHandle, App&, ((void)i, a.app()));
PW_DELIVERED(Window, platform::EventSink&, ((void)i, a.window()));
PW_DELIVERED(ApiState, const std::shared_ptr<ApiState>&, std::get<std::shared_ptr<ApiState>>(a.values.at(i)));
PW_DELIVERED(DiscordState, const std::shared_ptr<DiscordRpcState>&,
             std::get<std::shared_ptr<DiscordRpcState>>(a.values.at(i)));
PW_DELIVERED(LogState, const std::shared_ptr<LogState>&, a.log(i));
PW_DELIVERED(WatcherState, const std::shared_ptr<FileWatcherState>&, a.watcher(i));
PW_DELIVERED(DownloadState, const std::shared_ptr<DownloadState>&, a.download(i));
PW_DELIVERED(SettingsState, const std::shared_ptr<SettingsState>&, a.settings(i));
#undef PW_DELIVERED

// The parameter types of a lambda's (or function object's) one call operator.
template <class Op>
struct CallOperator;
template <class C, class R, class... P>
struct CallOperator<R (C::*)(P...) const> {
    using params = std::tuple<P...>;
};
template <class C, class R, class... P>
struct CallOperator<R (C::*)(P...)> {
    using params = std::tuple<P...>;
};

template <class Params, Kind... Ks, std::size_t... I>
constexpr bool params_are(std::index_sequence<I...>) {
    if constexpr (std::tuple_size_v<Params> != sizeof...(Ks))
        return false;
    else
        return (std::is_same_v<std::tuple_element_t<I, Params>, typename Delivered<Ks>::type> && ...);
}

template <class F, class... P>
constexpr bool returns_outcome() {
    using R = std::invoke_result_t<const F&, P...>;
    return std::is_same_v<R, Task<Outcome>> || std::is_same_v<R, Task<OutcomeThen>> || std::is_convertible_v<R, Outcome>;
}

template <class F>
using params_of = typename CallOperator<decltype(&F::operator())>::params;

// The parameters of F without the first one (F takes at least one).
template <class Params>
struct Rest;
template <class First, class... P>
struct Rest<std::tuple<First, P...>> {
    using type = std::tuple<P...>;
};

template <class F, Kind... Ks>
constexpr bool takes_app_first() {
    using P = params_of<F>;
    if constexpr (std::tuple_size_v<P> != sizeof...(Ks) + 1)
        return false;
    else if constexpr (!std::is_same_v<std::tuple_element_t<0, P>, App&>)
        return false;
    else
        return params_are<typename Rest<P>::type, Ks...>(std::index_sequence_for<decltype(Ks)...>{});
}

}  // namespace row_detail

// A body for keys of the kinds Ks: a function object with one call operator (no `auto`
// parameters) whose parameters are, in order, what each kind delivers (after an `App&`, see
// above), and which returns an Outcome, a Task<Outcome> or a Task<OutcomeThen>.
template <class F, Kind... Ks>
concept BodyFor = requires {
    &F::operator();
}
&&((row_detail::params_are<row_detail::params_of<F>, Ks...>(std::index_sequence_for<decltype(Ks)...>{}) &&
    row_detail::returns_outcome<F, typename row_detail::Delivered<Ks>::type...>()) ||
   (row_detail::takes_app_first<F, Ks...>() &&
    row_detail::returns_outcome<F, App&, typename row_detail::Delivered<Ks>::type...>()));

// One key of a row: its name in the call's argument object (or the name of what is injected).
template <Kind K>
struct Key {
    const char* name;
};
template <Kind K>
constexpr Key<K> arg(const char* name) {
    return {name};
}

// A row whose keys are known, waiting for its body.
template <Kind... Ks>
class Row {
public:
    Row(std::string_view name, bool sync, Key<Ks>... keys) : name_(name), sync_(sync), keys_{{keys.name, Ks}...} {}

    template <class F>
    requires BodyFor<F, Ks...> Command to(F body) && {
        auto bound = [body = std::move(body)](const Args& a) { return call(body, a); };
        return Command{name_, sync_, std::move(keys_), Body(std::move(bound))};
    }

    // A body that is file work from its start to its end (it reads or writes files, or takes a
    // lock that is held across a file write) and never waits on anything else: a plain function
    // that the command's task awaits on the blocking pool, so no worker waits for the disk.
    template <class F>
    requires BodyFor<F, Ks...> Command to_blocking(F body) && {
        static_assert(!waiting_body<F>(), "a blocking body is a plain function");
        auto bound = [body = std::move(body)](const Args& a) -> Task<Outcome> {
            return on_pool(a.app().runtime(), [body, &a] { return Outcome(call(body, a)); });
        };
        return Command{name_, sync_, std::move(keys_), Body(std::move(bound))};
    }

private:
    template <class F>
    static auto call(const F& body, const Args& a) {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            if constexpr (row_detail::takes_app_first<F, Ks...>())
                return body(a.app(), row_detail::Delivered<Ks>::from(a, I)...);
            else
                return body(row_detail::Delivered<Ks>::from(a, I)...);
        }
        (std::index_sequence_for<decltype(Ks)...>{});
    }
    // Whether F returns a task rather than an outcome.
    template <class F>
    static constexpr bool waiting_body() {
        using R = decltype(call(std::declval<const F&>(), std::declval<const Args&>()));
        return std::is_same_v<R, Task<Outcome>> || std::is_same_v<R, Task<OutcomeThen>>;
    }
    // The arguments the step refers to are the call's, which the dispatcher keeps until the
    // task ends.
    template <class Step>
    static Task<Outcome> on_pool(Runtime& rt, Step step) {
        Outcome out = co_await rt.on_blocking(std::move(step));
        co_return out;
    }

    std::string_view name_;
    bool sync_;
    std::vector<ArgSpec> keys_;
};

template <Kind... Ks>
Row<Ks...> row(std::string_view name, bool sync, Key<Ks>... keys) {
    return Row<Ks...>(name, sync, keys...);
}

}  // namespace pw::shell
