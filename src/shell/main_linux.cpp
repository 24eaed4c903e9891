// pellwick: the launcher with its window.
#include "core/app.hpp"
#include "platform/bridge.hpp"
#include "platform/plugins.hpp"
#include "platform/window.hpp"
#include "shell/dispatcher.hpp"
#include "shell/startup.hpp"

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

namespace pw::shell {
namespace {

// The launcher as its window sees it: start-up, the application configuration, the setup step,
// the dispatcher, the page's lost web process and the exit request.
class WindowLauncher final : public platform::WindowBridge {
public:
    platform::PluginContext start_up(platform::EventSink& events) override {
        // Never destroyed: tasks may still run while the process ends.
        runtime_ = new Runtime();
        app_ = new App(platform::system_paths(), events, *runtime_);
        shell::start_up(*app_);
        dispatcher_ = new Dispatcher(*app_);
        const AppInfo& info = app_->info();
        App* app = app_;
        return {app->paths(),
                app->events(),
                info.product_name,
                info.version,
                info.identifier,
                [app](std::function<void()> task) { return app->runtime().spawn(std::move(task)); },
                [app]() -> std::shared_ptr<http::Client> {
                    auto api = app->state<ApiState>();
                    return api ? api->http_client : nullptr;
                },
                &app->runtime(),
                [app](std::function<void()> job) { return app->runtime().post_blocking(std::move(job)); }};
    }

    // Made on its own thread with an 8 MiB stack.
    platform::WindowConfig app_config() override {
        platform::WindowConfig cfg;
        run_with_8mib_stack([&cfg] { cfg = platform::WindowConfig{}; });
        return cfg;
    }

    [[noreturn]] void build_failed(const std::string& reason) override {
        if (auto log = app_->state<LogState>()) log->line("[CRITICAL] Build error: " + reason);
        fatal_stop("failed to build the application: " + reason);
    }

    void loop_ready() override { setup_app(*app_); }

    void invoke(std::string_view name, platform::CallArgs args, platform::EventSink& window,
                platform::CallReply reply) override {
        if (!dispatcher_->invoke(name, std::move(args), window, reply)) reply(err(Dispatcher::not_found_text(name)));
    }

    void page_ended(std::string_view reason) override {
        if (auto log = app_->state<LogState>())
            log->line("[CRITICAL] The page's web process " + std::string(reason) + "; loading the page again");
    }

    void exit_requested() override { handle_exit_requested(*app_); }

private:
    Runtime* runtime_ = nullptr;
    App* app_ = nullptr;
    Dispatcher* dispatcher_ = nullptr;
};

}  // namespace
}  // namespace pw::shell

int main(int argc, char** argv) {
    pw::shell::WindowLauncher launcher;
    int rc = pw::platform::run_window(argc, argv, launcher);
    // Tasks still running on the runtime end with the process.
    std::_Exit(rc);
}
