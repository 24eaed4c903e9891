#pragma once
// The plugins of a window that has no toolkit, for tests of the page's calls: a host that does
// nothing (dialogs come from a script in the app's folder) and the plugins built over it.

#include "common/test_app.hpp"
#include "platform/plugins.hpp"

#include <memory>

namespace pw::test {

struct NoHost final : platform::PluginHost {
    std::unique_ptr<platform::Dialogs> d;
    platform::Dialogs& dialogs() override { return *d; }
    void send_channel(std::int64_t, const JsonText&) override {}
    void post_main(std::function<void()> fn) override { fn(); }
    void exit_app(int) override {}
    void restart_app() override {}
    void open_external(const std::string&) override {}
    Result<std::int64_t> watch(const std::vector<std::string>&, bool, std::int64_t) override { return err("no"); }
    Status unwatch(std::int64_t) override { return err("no"); }
    std::string window_title() override { return ""; }
    void set_window_title(const std::string&) override {}
};

// The plugins of the test app `t`, with their host.
struct PagePlugins {
    NoHost host;
    std::unique_ptr<platform::Plugins> plugins;
    explicit PagePlugins(TestApp& t) {
        host.d = platform::scripted_dialogs((t.dir / "answers.jsonl").string(), (t.dir / "dialogs.jsonl").string());
        const AppInfo& info = t.app.info();
        plugins = std::make_unique<platform::Plugins>(
            platform::PluginContext{t.paths, t.events, info.product_name, info.version, info.identifier,
                                    [&t](std::function<void()> task) { return t.runtime.spawn(std::move(task)); },
                                    [&t] { return t.api()->http_client; }, &t.runtime,
                                    [&t](std::function<void()> job) { return t.runtime.post_blocking(std::move(job)); }},
            host, platform::UpdaterConfig{});
    }
};

}  // namespace pw::test
