#pragma once
// The application handle: what the dispatcher gives a command body that declares `appHandle`.
// It holds the registry of managed states, the event sink of the window, the path resolver
// and the task runtime.

#include "build_config.hpp"
#include "core/runtime.hpp"
#include "core/states.hpp"
#include "platform/events.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace pw {

struct AppInfo {
    std::string product_name = build::kProductName;
    std::string version = build::kVersion;
    std::string identifier = build::kIdentifier;
};

class App {
public:
    App(platform::Paths& paths, platform::EventSink& events, Runtime& runtime)
        : paths_(paths), events_(events), runtime_(runtime) {}

    const AppInfo& info() const { return info_; }
    platform::Paths& paths() const { return paths_; }
    platform::EventSink& events() const { return events_; }
    Runtime& runtime() const { return runtime_; }
    // Game spawner, process table and monitor query: the platform's forms unless replaced.
    platform::Services& services() { return services_; }
    const platform::Services& services() const { return services_; }

    // Emits an event to every window.
    void emit(std::string_view name, const JsonText& payload) const { events_.emit(name, payload); }

    // The registry: one value per state type, kept until the process ends. Registering a type
    // that is already registered does nothing. Lookups yield null before registration.
    template <class S>
    void manage(std::shared_ptr<S> s) {
        std::lock_guard lk(m_);
        auto& slot = slot_of<S>();
        if (!slot) slot = std::move(s);
    }
    template <class S>
    std::shared_ptr<S> state() const {
        std::lock_guard lk(m_);
        return const_cast<App*>(this)->slot_of<S>();
    }

private:
    template <class S>
    std::shared_ptr<S>& slot_of();

    AppInfo info_;
    platform::Paths& paths_;
    platform::EventSink& events_;
    Runtime& runtime_;
    platform::Services services_;

    mutable std::mutex m_;
    std::shared_ptr<DiscordRpcState> discord_;
    std::shared_ptr<ApiState> api_;
    std::shared_ptr<LogState> log_;
    std::shared_ptr<FileWatcherState> watcher_;
    std::shared_ptr<DownloadState> download_;
    std::shared_ptr<SettingsState> settings_;
};

template <> inline std::shared_ptr<DiscordRpcState>& App::slot_of<DiscordRpcState>() { return discord_; }
template <> inline std::shared_ptr<ApiState>& App::slot_of<ApiState>() { return api_; }
template <> inline std::shared_ptr<LogState>& App::slot_of<LogState>() { return log_; }
template <> inline std::shared_ptr<FileWatcherState>& App::slot_of<FileWatcherState>() { return watcher_; }
template <> inline std::shared_ptr<DownloadState>& App::slot_of<DownloadState>() { return download_; }
template <> inline std::shared_ptr<SettingsState>& App::slot_of<SettingsState>() { return settings_; }

}  // namespace pw
