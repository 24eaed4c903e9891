/*
 * Exercises the plugin dispatcher. A fixture builds Plugins from a test app's paths, events and
 * runtime, plus a fake host that records what the plugins ask of the window. The call helper
 * blocks on a promise until the answer arrives and turns it into the value's JSON text or "ERR:"
 * plus the error, so tests compare plain strings. The tests cover permission grants, the
 * file-system scope, shell opening, scripted dialogs, window calls and events, and the updater's
 * version ordering, manifests, URL check, signed install and stalled download.
 */
#include "platform/plugins.hpp"

#include "common/scripted_server.hpp"
#include "common/test_app.hpp"
#include "support/json_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace pw::platform {
namespace {

// Stands in for the window. post_main runs the function at once on the caller's thread, watch
// always hands out id 7 and remembers the paths, and unwatch accepts only that id.
struct FakeHost final : PluginHost {
    std::unique_ptr<Dialogs> d;
    std::vector<std::string> opened;
    int exits = 0, restarts = 0;
    Dialogs& dialogs() override { return *d; }
    void send_channel(std::int64_t, const JsonText&) override {}
    void post_main(std::function<void()> fn) override { fn(); }
    void exit_app(int) override { ++exits; }
    void restart_app() override { ++restarts; }
    void open_external(const std::string& url) override { opened.push_back(url); }
    std::vector<std::string> watched;
    Result<std::int64_t> watch(const std::vector<std::string>& paths, bool, std::int64_t) override {
        watched = paths;
        return std::int64_t{7};
    }
    Status unwatch(std::int64_t id) override {
        if (id != 7) return err("resource id " + std::to_string(id) + " is invalid");
        return {};
    }
    std::string title = "Pellwick Launcher";
    std::string window_title() override { return title; }
    void set_window_title(const std::string& t) override { title = t; }
};

struct PluginsFixture : ::testing::Test {
    test::TestApp t;
    FakeHost host;
    std::unique_ptr<Plugins> plugins;
    bool no_threads = false;  // the runtime can start no task, as under a process limit
    PluginsFixture() {
        // The dialogs take scripted answers from answers.jsonl and log each dialog to
        // dialogs.jsonl, both in the test app's folder.
        host.d = scripted_dialogs((t.dir / "answers.jsonl").string(), (t.dir / "dialogs.jsonl").string());
        const AppInfo& info = t.app.info();
        // The spawn hook reports failure when no_threads is set, before asking the runtime, so a
        // test can make any background task unstartable.
        PluginContext context{t.paths,
                              t.events,
                              info.product_name,
                              info.version,
                              info.identifier,
                              [this](std::function<void()> task) { return !no_threads && t.runtime.spawn(std::move(task)); },
                              [this] { return t.api()->http_client; },
                              &t.runtime,
                              [this](std::function<void()> job) { return t.runtime.post_blocking(std::move(job)); }};
        plugins = std::make_unique<Plugins>(std::move(context), host, UpdaterConfig{});
    }
    // Calls and waits for the answer: the value's JSON text, or "ERR:" and the rejection text.
    std::string call(const std::string& name, const Json& args = Json::object()) {
        std::promise<std::string> p;
        // The callback may run on another thread; get() below blocks until it has run.
        plugins->call(name, args, [&](Result<JsonText> r) { p.set_value(r ? r->text : "ERR:" + r.error()); });
        return p.get_future().get();
    }
};

TEST_F(PluginsFixture, GrantsRefuseWhatTheWindowWasNotGiven) {
    // Each refusal comes before the operation runs and names the permission that would allow it.
    EXPECT_EQ(call("plugin:os|platform"), "ERR:os.platform not allowed. Permissions associated with this command: os:allow-platform");
    EXPECT_EQ(call("plugin:fs|remove", {{"path", "/tmp/x"}}).rfind("ERR:fs.remove not allowed", 0), 0u);
    EXPECT_EQ(call("plugin:fs|rename", {{"path", "/tmp/x"}}).rfind("ERR:fs.rename not allowed", 0), 0u);
    EXPECT_EQ(call("plugin:shell|execute", {{"program", "sh"}}), "ERR:program not allowed on the configured shell scope");
    EXPECT_EQ(call("plugin:nope|x"), "ERR:plugin nope not found");
    // A plugin name without "|operation" and an unknown plugin are rejected by the dispatcher
    // itself.
    EXPECT_EQ(call("plugin:dialog"), "ERR:plugin call plugin:dialog names no operation");
    EXPECT_EQ(call("plugin:http|fetch", {{"clientConfig", {{"url", "http://127.0.0.1:1/"}}}}),
              "ERR:url not allowed on the configured scope: http://127.0.0.1:1/");
    EXPECT_EQ(call("plugin:http|fetch_send", {{"rid", 1}}), "ERR:resource id 1 is invalid");
}

// A background call that cannot be started is still answered, with the reason.
TEST_F(PluginsFixture, UpdaterCallsWithoutAThreadAreAnsweredWithAnError) {
    no_threads = true;
    // Without this answer, call() would wait forever on its promise.
    EXPECT_EQ(call("plugin:updater|check"), "ERR:the task could not be started: no worker thread is available");
}

TEST_F(PluginsFixture, FileSystemOnlyInsideTheScope) {
    auto games = (t.dir / "home/Games/Pellwick").string();
    // Paths under home/Games/Pellwick in the test folder are in scope. Success with no value comes
    // back as the JSON text "null".
    EXPECT_EQ(call("plugin:fs|mkdir", {{"path", games + "/v1"}, {"options", {{"recursive", true}}}}), "null");
    EXPECT_EQ(call("plugin:fs|write_file", {{"path", games + "/v1/a.txt"}, {"data", {104, 105}}}), "null");
    EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", games + "/v1/a.txt"}}), "\"hi\"");
    EXPECT_EQ(call("plugin:fs|exists", {{"path", games + "/v1/none"}}), "false");
    // open answers with a resource id as a bare JSON number, hence stoll. After close, the same id
    // is invalid.
    auto rid = call("plugin:fs|open", {{"path", games + "/v1/a.txt"}});
    auto read = call("plugin:fs|read", {{"rid", std::stoll(rid)}, {"len", 10}});
    EXPECT_EQ(read, R"({"data":[104,105],"nread":2})");
    EXPECT_EQ(call("plugin:fs|close", {{"rid", std::stoll(rid)}}), "null");
    EXPECT_EQ(call("plugin:fs|read", {{"rid", std::stoll(rid)}, {"len", 1}}), "ERR:resource id " + rid + " is invalid");

    test::write_file(t.dir / "secret.txt", "s");
    // Three ways out: a sibling file, a climb with .. from inside the scope, and an absolute
    // system path. Each error begins with the path as the page gave it.
    for (std::string outside : {(t.dir / "secret.txt").string(), games + "/../../../secret.txt", std::string("/etc/passwd")}) {
        auto r = call("plugin:fs|read_text_file", {{"path", outside}});
        EXPECT_EQ(r.rfind("ERR:forbidden path: " + outside, 0), 0u) << r;
    }
    EXPECT_EQ(call("plugin:fs|write_file", {{"path", (t.dir / "new.txt").string()}, {"data", {1}}}).rfind("ERR:forbidden path", 0), 0u);
    // One path outside the scope fails the whole watch before the host is asked, so nothing is
    // watched.
    EXPECT_EQ(call("plugin:fs|watch", {{"paths", {games + "/v1", "/etc"}}, {"onEvent", "__PELLWICK_CHANNEL__:3"}}).rfind("ERR:forbidden path: /etc", 0), 0u);
    EXPECT_TRUE(host.watched.empty());
    EXPECT_EQ(call("plugin:fs|watch", {{"paths", {games + "/v1"}}, {"onEvent", "__PELLWICK_CHANNEL__:3"}}), "7");
    EXPECT_EQ(call("plugin:fs|unwatch", {{"rid", 7}}), "null");
    EXPECT_FALSE(std::filesystem::exists(t.dir / "new.txt"));
}

TEST_F(PluginsFixture, ShellOpensOnlyWebAddresses) {
    EXPECT_EQ(call("plugin:shell|open", {{"path", "https://example.com/x"}}), "null");
    // file: and javascript: addresses are refused, so only the https address reaches host.opened.
    EXPECT_EQ(call("plugin:shell|open", {{"path", "file:///etc/passwd"}}).rfind("ERR:only http and https", 0), 0u);
    EXPECT_EQ(call("plugin:shell|open", {{"path", "javascript:alert(1)"}}).rfind("ERR:only http and https", 0), 0u);
    EXPECT_EQ(host.opened, std::vector<std::string>{"https://example.com/x"});
    EXPECT_TRUE(shell_open_allowed("HTTP://example.com"));
    // A scheme with no host, or a host containing a space, is refused, while the scheme itself
    // matches regardless of case.
    EXPECT_FALSE(shell_open_allowed("https://"));
    EXPECT_FALSE(shell_open_allowed("https://exa mple.com"));
}

TEST_F(PluginsFixture, DialogsAnswerFromTheScriptAndAreRecorded) {
    // Two scripted answers, one per line, used in order by the next dialogs.
    test::write_file(t.dir / "answers.jsonl", "true\n\"/chosen\"\n");
    EXPECT_EQ(call("plugin:dialog|ask", {{"message", "Update now?"}, {"title", "Update Available"}, {"kind", "info"}}), "true");
    EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"directory", true}}}}), "\"/chosen\"");
    EXPECT_EQ(call("plugin:dialog|confirm", {{"message", "Sure?"}}), "false");  // no answer left: dismissed
    // The unknown kind is not logged, so the log below holds three lines.
    EXPECT_EQ(call("plugin:dialog|message", {{"message", "m"}, {"kind", "loud"}}), "ERR:unknown dialog kind: loud");
    auto log = test::read_file(t.dir / "dialogs.jsonl");
    EXPECT_EQ(log,
              R"({"op":"ask","kind":"info","title":"Update Available","message":"Update now?","directory":false,"answer":true})" "\n"
              R"({"op":"open","kind":null,"title":null,"message":"","directory":true,"answer":"/chosen"})" "\n"
              R"({"op":"confirm","kind":null,"title":null,"message":"Sure?","directory":false,"answer":false})" "\n");
}

TEST_F(PluginsFixture, CoreApplicationAndWindowTitle) {
    EXPECT_EQ(call("plugin:app|version"), "\"0.9.77\"");
    EXPECT_EQ(call("plugin:app|identifier"), "\"com.pellwick.app\"");
    EXPECT_EQ(call("plugin:window|set_title", {{"value", "Pellwick Launcher - Queue"}}), "null");
    EXPECT_EQ(call("plugin:window|title"), "\"Pellwick Launcher - Queue\"");
    // Setting and reading the title are granted; closing is not.
    EXPECT_EQ(call("plugin:window|close").rfind("ERR:window.close not allowed", 0), 0u);
}

TEST_F(PluginsFixture, EventsEmittedByThePageReachTheApp) {
    EXPECT_EQ(call("plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}), "null");
    ASSERT_EQ(t.events.events().size(), 1u);
    EXPECT_EQ(t.events.events()[0].name, "ping");
    // The payload reaches the app as compact JSON text.
    EXPECT_EQ(t.events.events()[0].payload, R"({"n":1})");
}

TEST(Updater, VersionsCompareByNumbers) {
    // Versions compare part by part as numbers (10 > 9, 77 > 8), a leading v is ignored, and a
    // suffix such as -beta ranks below the same version without one.
    EXPECT_TRUE(is_newer_version("0.9.78", "0.9.77"));
    EXPECT_TRUE(is_newer_version("0.10.0", "0.9.77"));
    EXPECT_TRUE(is_newer_version("v1.0.0", "0.9.77"));
    EXPECT_FALSE(is_newer_version("0.9.77", "0.9.77"));
    EXPECT_FALSE(is_newer_version("0.9.8", "0.9.77"));
    EXPECT_FALSE(is_newer_version("0.9.78-beta", "0.9.78"));
    EXPECT_TRUE(is_newer_version("0.9.78", "0.9.78-beta"));
}

TEST(Updater, ReleaseManifests) {
    UpdaterConfig cfg;
    cfg.current_version = "0.9.77";
    auto sig64 = "dW50cnVzdGVk";  // base64 of "untrusted"
    auto m = Json::parse(R"({"version":"0.9.80","notes":"n","pub_date":"d",
        "platforms":{"linux-x86_64":{"url":"https://u.example/p","signature":"dW50cnVzdGVk"}}})");
    // The result is an optional inside a Result: an error for a malformed manifest, and empty when
    // the offered version is not newer than the current one.
    auto r = read_release_manifest(m, cfg);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->url, "https://u.example/p");
    // The linux-x86_64 entry supplies the url and the signature, and the signature comes back
    // decoded from base64.
    EXPECT_EQ((*r)->signature, "untrusted");
    EXPECT_EQ((*r)->notes, "n");

    // A flat manifest with url and signature at the top level also reads, and a loopback http
    // address is allowed.
    auto flat = Json{{"version", "1.0.0"}, {"url", "http://127.0.0.1:9/p"}, {"signature", sig64}};
    EXPECT_TRUE(read_release_manifest(flat, cfg).ok());
    // The same version as the current one reads successfully, with no update.
    EXPECT_FALSE(read_release_manifest(Json{{"version", "0.9.77"}}, cfg)->has_value());

    EXPECT_EQ(read_release_manifest(Json{{"version", "1.0.0"}, {"url", "http://updates.example/p"}, {"signature", sig64}}, cfg).error(),
              "update addresses must use https: http://updates.example/p");
    // Also refused: a platforms object with no entry, a numeric version, and a signature that is
    // not valid base64.
    EXPECT_FALSE(read_release_manifest(Json{{"version", "1.0.0"}, {"platforms", Json::object()}}, cfg).ok());
    EXPECT_FALSE(read_release_manifest(Json{{"version", 1}}, cfg).ok());
    EXPECT_FALSE(read_release_manifest(Json{{"version", "1.0.0"}, {"url", "https://x/p"}, {"signature", "***"}}, cfg).ok());
}

TEST(Updater, OnlyHttpsOrLoopback) {
    EXPECT_TRUE(check_update_url("https://updates.example/update.json").ok());
    EXPECT_TRUE(check_update_url("http://127.0.0.1:8444/update.json").ok());
    EXPECT_TRUE(check_update_url("http://localhost/x").ok());
    EXPECT_FALSE(check_update_url("http://127.0.0.1.evil.example/x").ok());
    EXPECT_FALSE(check_update_url("http://user@127.0.0.1/x").ok());
    EXPECT_FALSE(check_update_url("ftp://127.0.0.1/x").ok());
    EXPECT_FALSE(check_update_url("file:///etc/passwd").ok());
}

TEST(Updater, InstallWritesNothingUnlessTheSignatureVerifies) {
    test::TempDir dir;
    auto exe = dir / "pellwick";
    test::write_file(exe, "old program");
    UpdaterConfig cfg;
    cfg.executable = exe.string();
    AvailableUpdate u;
    u.signature = "not a signature";
    // The missing key is reported before anything else. With a key that decodes to plain text, the
    // signature check fails instead.
    EXPECT_EQ(install_update(cfg, u, "new program").error(), "no updater public key is configured");
    cfg.pubkey_base64 = "dW50cnVzdGVk";
    EXPECT_EQ(install_update(cfg, u, "new program").error().rfind("signature verification failed: ", 0), 0u);
    EXPECT_EQ(test::read_file(exe), "old program");
    // The folder still holds only the executable, so no partial or temporary file was left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

// The update's transfer waits on the HTTP lane: while the update host holds the package back, a
// runtime of one worker still runs other tasks, and the download ends once the package comes.
TEST(Updater, AStalledTransferHoldsNoWorker) {
    using namespace std::chrono_literals;
    test::ScriptedServer server;
    test::TestApp t(server.api_url());
    Runtime rt(2, 1);  // two threads of the blocking pool, one worker
    FakeHost host;
    host.d = scripted_dialogs((t.dir / "answers.jsonl").string(), (t.dir / "dialogs.jsonl").string());
    const Json manifest = {{"version", "0.9.78"}, {"url", server.origin() + "/package"}, {"signature", "c2ln"}};
    server.route("GET", "/update.json", {200, manifest.dump()});
    // Hold makes the server keep the package back until release() is called.
    server.route("GET", "/package", {200, std::string(64 * 1024, 'p'), "application/octet-stream", {}, 0ms,
                                     test::ScriptedServer::Fault::Hold});
    UpdaterConfig cfg;
    cfg.host = server.origin();
    cfg.current_version = "0.9.77";
    const AppInfo& info = t.app.info();
    Plugins plugins(PluginContext{t.paths, t.events, info.product_name, info.version, info.identifier,
                                  [&rt](std::function<void()> task) { return rt.spawn(std::move(task)); },
                                  [&t] { return t.api()->http_client; }, &rt,
                                  [&rt](std::function<void()> job) { return rt.post_blocking(std::move(job)); }},
                    host, cfg);
    auto call = [&](const std::string& name, const Json& args) {
        auto answer = std::make_shared<std::promise<std::string>>();
        plugins.call(name, args, [answer](Result<JsonText> r) { answer->set_value(r ? r->text : "ERR:" + r.error()); });
        return answer->get_future();
    };

    // check answers with the offered version and a resource id that download takes.
    auto checked = Json::parse(call("plugin:updater|check", Json::object()).get());
    ASSERT_EQ(checked["version"], "0.9.78");
    auto downloaded = call("plugin:updater|download", {{"rid", checked["rid"]}});
    // Polls for up to about 10 s until the download reaches the server, so the worker check below
    // runs while the transfer is stalled.
    for (int i = 0; i < 1000 && server.requests_to("/package").empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(server.requests_to("/package").size(), 1u);

    std::promise<void> ran;
    // With only one worker, this task can run only if the stalled download is not occupying it.
    ASSERT_TRUE(rt.spawn([&ran] { ran.set_value(); }));
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready) << "the download holds the only worker";
    // The download is still pending because the package is held.
    EXPECT_EQ(downloaded.wait_for(0s), std::future_status::timeout);

    server.release();
    EXPECT_EQ(downloaded.get(), "null");
    // Lets the runtime's tasks finish before the locals they use go out of scope.
    rt.wait_idle();
}

}  // namespace
}  // namespace pw::platform
