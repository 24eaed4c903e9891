// The window on Linux: GTK 3 and WebKitGTK 4.1.
#include "platform/window.hpp"

#include "build_config.hpp"
#include "platform/bridge.hpp"
#include "platform/dialogs.hpp"
#include "platform/environment.hpp"
#include "platform/page_calls.hpp"
#include "platform/limits.hpp"
#include "platform/plugins.hpp"
#include "platform/posix_fd.hpp"
#include "platform/updater.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pw::platform {

namespace {

// Work handed to the GTK main thread, run in the order it was posted from any thread.
class MainQueue {
public:
    // Appends under the lock, and only the post that finds no drain pending schedules one. Three
    // posts from a worker before the main loop wakes make one g_main_context_invoke call, and that
    // drain runs all three in posting order.
    void post(std::function<void()> fn) {
        {
            std::lock_guard lk(m_);
            items_.push_back(std::move(fn));
            if (scheduled_) return;
            scheduled_ = true;
        }
        // On the main thread this runs at once; elsewhere it is queued to the main context.
        g_main_context_invoke(nullptr, &MainQueue::drain_cb, this);
    }

private:
    // A static trampoline for GLib. G_SOURCE_REMOVE makes each scheduling fire once; the next post
    // after the queue empties schedules again.
    static gboolean drain_cb(gpointer self) {
        static_cast<MainQueue*>(self)->drain();
        return G_SOURCE_REMOVE;
    }
    // Takes one item at a time under the lock and runs it outside the lock. An item may therefore
    // post more work without deadlocking, and that work runs in this same drain. scheduled_ is
    // cleared only under the lock when the queue is empty, so a racing post either adds an item
    // this loop still sees or finds scheduled_ false and schedules a new drain.
    void drain() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lk(m_);
                if (items_.empty()) {
                    scheduled_ = false;
                    return;
                }
                fn = std::move(items_.front());
                items_.pop_front();
            }
            fn();
        }
    }

    std::mutex m_;
    std::deque<std::function<void()>> items_;
    // True from the first post until a drain finds the queue empty; guarded by m_.
    bool scheduled_ = false;
};

// Events of the window: evaluated in the page on the main thread, in order.
class WindowEvents final : public EventSink {
public:
    // Holds a reference to the queue, which must outlive these events. In Launcher the queue is
    // declared first, so it is constructed first.
    explicit WindowEvents(MainQueue& q) : q_(q) {}
    // Until a view is set, run() drops every script it is handed. Scripts are checked when they
    // run on the main thread, not when they are posted.
    void set_view(WebKitWebView* v) { view_ = v; }
    // The script text is built on the calling thread and captured by value. It is evaluated in
    // queue order, interleaved with channel messages and call replies.
    void emit(std::string_view name, const JsonText& payload) override {
        q_.post([this, script = event_script(name, payload)] { run(script); });
    }
    void send_channel(std::int64_t id, const JsonText& message) {
        q_.post([this, script = channel_script(id, message)] { run(script); });
    }

private:
    // Fire and forget: no cancellable and no callback, so neither the result nor a script error
    // comes back.
    void run(const std::string& script) {
        if (!view_) return;
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
    MainQueue& q_;
    WebKitWebView* view_ = nullptr;
};

// Native GTK dialogs, modal to the window.
class GtkDialogs final : public Dialogs {
public:
    // Null until build_window sets it, so a dialog shown earlier has no parent.
    void set_parent(GtkWindow* w) { parent_ = w; }

    // "open" and "save" go to the file chooser; every other op gets a message dialog. An unknown
    // kind keeps GTK_MESSAGE_OTHER. "message" gets a single accept button, and any other op gets
    // reject and accept buttons. For example, op "confirm" without labels shows Cancel and Ok,
    // while "ask" shows No and Yes.
    void show(const DialogRequest& r, DialogAnswer answer) override {
        if (r.op == "open" || r.op == "save") return picker(r, std::move(answer));
        GtkMessageType type = GTK_MESSAGE_OTHER;
        if (r.kind == "info") type = GTK_MESSAGE_INFO;
        if (r.kind == "warning") type = GTK_MESSAGE_WARNING;
        if (r.kind == "error") type = GTK_MESSAGE_ERROR;
        GtkWidget* d = gtk_message_dialog_new(parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                              GTK_BUTTONS_NONE, "%s", r.message.c_str());
        gtk_window_set_title(GTK_WINDOW(d), r.title.value_or("").c_str());
        if (r.op == "message") {
            gtk_dialog_add_button(GTK_DIALOG(d), r.ok_label.value_or("OK").c_str(), GTK_RESPONSE_ACCEPT);
        } else {
            bool ask = r.op == "ask";
            gtk_dialog_add_button(GTK_DIALOG(d), r.cancel_label.value_or(ask ? "No" : "Cancel").c_str(),
                                  GTK_RESPONSE_REJECT);
            gtk_dialog_add_button(GTK_DIALOG(d), r.ok_label.value_or(ask ? "Yes" : "Ok").c_str(), GTK_RESPONSE_ACCEPT);
        }
        // The request's op and answer live on the heap until the response handler answers and
        // deletes them.
        auto* ctx = new Pending{r.op, std::move(answer)};
        g_signal_connect(d, "response", G_CALLBACK(&GtkDialogs::on_message_response), ctx);
        gtk_widget_show_all(d);
    }

private:
    struct Pending {
        std::string op;
        DialogAnswer answer;
    };
    // "message" answers null. Every other op answers true only on the accept button, so closing
    // the dialog another way answers false. The dialog is destroyed before the answer is called.
    static void on_message_response(GtkDialog* d, gint response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        Json a = p->op == "message" ? Json(nullptr) : Json(response == GTK_RESPONSE_ACCEPT);
        gtk_widget_destroy(GTK_WIDGET(d));
        p->answer(std::move(a));
        delete p;
    }
    // Cancel or close answers null. A multi-select open answers an array of file names, each GLib
    // string freed after copying. Otherwise the answer is the single file name, or null when the
    // chooser has none.
    static void on_picker_response(GtkDialog* d, gint response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        Json a = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
            GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
            if (p->op == "open" && gtk_file_chooser_get_select_multiple(fc)) {
                a = Json::array();
                GSList* list = gtk_file_chooser_get_filenames(fc);
                for (GSList* l = list; l; l = l->next) {
                    a.push_back(std::string(static_cast<char*>(l->data)));
                    g_free(l->data);
                }
                g_slist_free(list);
            } else if (char* f = gtk_file_chooser_get_filename(fc)) {
                a = std::string(f);
                g_free(f);
            }
        }
        gtk_widget_destroy(GTK_WIDGET(d));
        p->answer(std::move(a));
        delete p;
    }
    void picker(const DialogRequest& r, DialogAnswer answer) {
        // "save" wins over directory, and directory wins over a plain open. Example: op "save"
        // with directory set still gives a save dialog.
        GtkFileChooserAction action = r.op == "save"  ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
        std::string title = r.title.value_or(r.directory ? "Select Folder" : r.op == "save" ? "Save" : "Open");
        GtkWidget* d = gtk_file_chooser_dialog_new(title.c_str(), parent_, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                   r.op == "save" ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_window_set_modal(GTK_WINDOW(d), TRUE);
        // Multiple selection is set only for "open", so the picker response checks op as well.
        if (r.op == "open") gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d), r.multiple);
        // default_path chooses the starting folder only, not a preselected file name.
        if (r.default_path) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), r.default_path->c_str());
        auto* ctx = new Pending{r.op, std::move(answer)};
        g_signal_connect(d, "response", G_CALLBACK(&GtkDialogs::on_picker_response), ctx);
        gtk_widget_show_all(d);
    }
    GtkWindow* parent_ = nullptr;
};

void open_with_system(const std::string& url) {
    // With the test override set, the URL is appended to the log as one JSON line and nothing is
    // opened.
    if (auto log = test_override("PELLWICK_OPEN_LOG")) {
        std::ofstream out(*log, std::ios::app | std::ios::binary);
        out << Json(url).dump() << '\n';
        return;
    }
    GError* e = nullptr;
    // The program that opens it is started here, and gets the limits the launcher found at its
    // start; a handler that is no program of its own (a portal, D-Bus) is asked the usual way.
    bool launched = false;
    // Looks up the default handler for the URL's scheme. Only a desktop-file handler is launched
    // here. Anything else, and any failure, falls through to g_app_info_launch_default_for_uri
    // below.
    if (char* scheme = g_uri_parse_scheme(url.c_str())) {
        GAppInfo* app = g_app_info_get_default_for_uri_scheme(scheme);
        g_free(scheme);
        if (app && G_IS_DESKTOP_APP_INFO(app)) {
            // A one-element list built in place on the stack; the URL string outlives the call.
            GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
            launched = g_desktop_app_info_launch_uris_as_manager(
                G_DESKTOP_APP_INFO(app), &uris, nullptr, G_SPAWN_SEARCH_PATH,
                [](gpointer) { posix::restore_start_limits(); }, nullptr, nullptr, nullptr, &e);
            if (!launched) {
                std::cerr << "cannot open " << url << " with " << g_app_info_get_name(app) << ": "
                          << (e ? e->message : "unknown error") << std::endl;
                g_clear_error(&e);
            }
        }
        if (app) g_object_unref(app);
    }
    // Reached when the URL has no scheme, no handler, a handler that is not a desktop app, or a
    // failed launch. In the last case e was already cleared, so it can be reused. Errors are only
    // written to stderr.
    if (!launched && !g_app_info_launch_default_for_uri(url.c_str(), nullptr, &e)) {
        std::cerr << "cannot open " << url << ": " << (e ? e->message : "unknown error") << std::endl;
        if (e) g_error_free(e);
    }
}

// File watches of the page (GIO monitors; a recursive watch follows folders as they appear).
class PageWatches {
public:
    // Ids start at 1 and are never reused.
    explicit PageWatches(WindowEvents& events) : events_(events) {}

    // Every path must get a monitor. If one fails, the monitors made so far are cancelled, the
    // Watch is discarded and no id is used up. Example: first add gives 1, a failing second add
    // gives an error, and a third add gives 2. Handlers hold the Watch's address, which stays
    // stable when its unique_ptr moves into the map.
    Result<std::int64_t> add(const std::vector<std::string>& paths, bool recursive, std::int64_t channel) {
        auto w = std::make_unique<Watch>();
        w->owner = this;
        w->recursive = recursive;
        w->channel = channel;
        for (const auto& p : paths) {
            GFile* f = g_file_new_for_path(p.c_str());
            bool ok = monitor(*w, f);
            g_object_unref(f);
            if (!ok) {
                w->clear();
                return err(ErrKind::Io, "failed to watch path: " + p);
            }
        }
        std::int64_t id = next_++;
        watches_[id] = std::move(w);
        return id;
    }

    // An unknown id is reported as BadArgs. The monitors are cleared before the Watch is erased,
    // so no handler can reach freed memory.
    Status remove(std::int64_t id) {
        auto it = watches_.find(id);
        if (it == watches_.end()) return err(ErrKind::BadArgs, "resource id " + std::to_string(id) + " is invalid");
        it->second->clear();
        watches_.erase(it);
        return {};
    }

private:
    struct Watch {
        PageWatches* owner = nullptr;
        bool recursive = false;
        std::int64_t channel = 0;
        std::vector<GFileMonitor*> monitors;
        // Cancels each monitor and disconnects its handlers before dropping the reference, so a
        // queued change cannot reach this Watch afterwards.
        void clear() {
            for (auto* m : monitors) {
                g_file_monitor_cancel(m);
                g_signal_handlers_disconnect_by_data(m, this);
                g_object_unref(m);
            }
            monitors.clear();
        }
    };

    // A folder gets a directory monitor; anything else, including a path of unknown type, gets a
    // file monitor. WATCH_MOVES reports renames as RENAMED, MOVED_IN or MOVED_OUT instead of a
    // delete plus a create. The top path's type follows links. Subfolders are found without
    // following links, and their failures are discarded: only the top path's failure returns
    // false.
    bool monitor(Watch& w, GFile* f) {
        GFileType type = g_file_query_file_type(f, G_FILE_QUERY_INFO_NONE, nullptr);
        GError* e = nullptr;
        GFileMonitor* m = type == G_FILE_TYPE_DIRECTORY
                              ? g_file_monitor_directory(f, G_FILE_MONITOR_WATCH_MOVES, nullptr, &e)
                              : g_file_monitor_file(f, G_FILE_MONITOR_WATCH_MOVES, nullptr, &e);
        if (!m) {
            if (e) g_error_free(e);
            return false;
        }
        g_signal_connect(m, "changed", G_CALLBACK(&PageWatches::on_changed), &w);
        w.monitors.push_back(m);
        if (type == G_FILE_TYPE_DIRECTORY && w.recursive) {
            GFileEnumerator* en = g_file_enumerate_children(f, G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                                            G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
            while (en) {
                GFileInfo* info = g_file_enumerator_next_file(en, nullptr, nullptr);
                if (!info) break;
                if (g_file_info_get_file_type(info) == G_FILE_TYPE_DIRECTORY) {
                    GFile* child = g_file_get_child(f, g_file_info_get_name(info));
                    monitor(w, child);
                    g_object_unref(child);
                }
                g_object_unref(info);
            }
            if (en) g_object_unref(en);
        }
        return true;
    }

    // Maps GIO events to the page's types and ignores the rest. CHANGED is not mapped, so a burst
    // of writes gives one "modify" on CHANGES_DONE_HINT. Paths list the file, then the other file
    // of a move, and skip files with no local path.
    static void on_changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
        auto& w = *static_cast<Watch*>(data);
        const char* type = nullptr;
        switch (event) {
            case G_FILE_MONITOR_EVENT_CREATED: type = "create"; break;
            case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
            case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED: type = "modify"; break;
            case G_FILE_MONITOR_EVENT_DELETED: type = "remove"; break;
            case G_FILE_MONITOR_EVENT_RENAMED:
            case G_FILE_MONITOR_EVENT_MOVED_IN:
            case G_FILE_MONITOR_EVENT_MOVED_OUT: type = "rename"; break;
            default: return;
        }
        OJson paths = OJson::array();
        for (GFile* f : {file, other}) {
            if (!f) continue;
            if (char* p = g_file_get_path(f)) {
                paths.push_back(std::string(p));
                g_free(p);
            }
        }
        // Only a created folder gets new monitors here. It is monitored before the message is
        // sent, but what it already holds is not reported.
        if (event == G_FILE_MONITOR_EVENT_CREATED && w.recursive &&
            g_file_query_file_type(file, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr) == G_FILE_TYPE_DIRECTORY)
            w.owner->monitor(w, file);
        // Goes through the main queue, so the page hears of changes in order with other events.
        w.owner->events_.send_channel(w.channel, to_text(OJson{{"type", type}, {"paths", paths}}));
    }

    WindowEvents& events_;
    std::map<std::int64_t, std::unique_ptr<Watch>> watches_;
    std::int64_t next_ = 1;
};

// The launcher's whole state, and the host the plugins call back into. Member order matters:
// queue, events and watches each take a reference to the one before.
struct Launcher final : PluginHost {
    MainQueue queue;
    WindowEvents events{queue};
    PageWatches watches{events};
    WindowBridge* bridge = nullptr;
    const Paths* paths = nullptr;
    Plugins* plugins = nullptr;
    PageCalls* calls = nullptr;
    PageReloads reloads;
    guint reload_source = 0;
    std::unique_ptr<Dialogs> dialog_backend;
    GtkDialogs* gtk_dialogs = nullptr;

    WindowConfig config;
    bool automation = false;
    std::vector<std::string> argv;
    std::string executable;

    WebKitWebContext* context = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;
    int exit_code = 0;
    bool exiting = false;

    // PluginHost
    Dialogs& dialogs() override { return *dialog_backend; }
    void send_channel(std::int64_t id, const JsonText& message) override { events.send_channel(id, message); }
    void post_main(std::function<void()> fn) override { queue.post(std::move(fn)); }
    // Requests an exit; see request_exit for how the first code wins.
    void exit_app(int code) override { request_exit(code); }
    void restart_app() override { restart(); }
    void open_external(const std::string& url) override { open_with_system(url); }
    Result<std::int64_t> watch(const std::vector<std::string>& paths, bool recursive, std::int64_t channel) override {
        return watches.add(paths, recursive, channel);
    }
    Status unwatch(std::int64_t id) override { return watches.remove(id); }
    // Empty until the window exists or when it has no title.
    std::string window_title() override {
        const char* t = window ? gtk_window_get_title(GTK_WINDOW(window)) : nullptr;
        return t ? t : "";
    }
    void set_window_title(const std::string& title) override {
        if (window) gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    }

    // Only the first call acts. After a close, a later exit_app(3) still ends with code 0. Setting
    // exiting also stops web-process crashes from scheduling a reload. gtk_main_quit makes
    // run_window return exit_code.
    void request_exit(int code) {
        if (exiting) return;
        exiting = true;
        exit_code = code;
        bridge->exit_requested();
        if (window) gtk_widget_hide(window);
        gtk_main_quit();
    }

    // Reuses the stored argv strings' buffers as the exec arguments. An empty executable path
    // falls back to argv[0]; at() throws if argv is empty. On success execv never returns.
    void restart() {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::string exe = executable.empty() ? argv.at(0) : executable;
        // The new launcher starts with the limits this one found, and raises them itself.
        posix::restore_start_limits();
        ::execv(exe.c_str(), args.data());
        // Exec failed and the process keeps running, so the descriptor limit lowered just before
        // is raised again before logging.
        const int e = errno;
        (void)raise_descriptor_limit();
        std::cerr << "restart failed: " << std::strerror(e) << std::endl;
    }
};

Launcher* g_launcher = nullptr;

// ---- the page's scheme ----

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
    // A missing path means "/". A path with no embedded file fails with G_IO_ERROR_NOT_FOUND.
    const char* path = webkit_uri_scheme_request_get_path(request);
    PageFile file;
    if (!page_file(path ? path : "/", file)) {
        GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        return;
    }
    gsize len = file.content.size();
    // g_bytes_new copies the content, so the local PageFile may go when this function returns.
    GBytes* bytes = g_bytes_new(file.content.data(), len);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(len));
    webkit_uri_scheme_response_set_status(resp, 200, "OK");
    webkit_uri_scheme_response_set_content_type(resp, file.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // no-store keeps the engine from caching pages, so a reload always reads the embedded files
    // again.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(resp, headers);
    webkit_uri_scheme_request_finish_with_response(request, resp);
    // The response and stream keep their own references; only ours are dropped.
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// ---- the bridge ----

// Hands the message's text to the page's calls; the answer goes back on the main thread, in
// order with events.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    // A non-string message reaches the calls as an empty optional. The JS context and reply get a
    // reference each so they survive until the answer, which may come from any thread. The page's
    // current URI goes along with the text. Returning TRUE means the reply is answered later.
    auto& l = *static_cast<Launcher*>(data);
    std::optional<std::string> text;
    if (jsc_value_is_string(value)) {
        char* raw = jsc_value_to_string(value);
        text = raw ? raw : "";
        g_free(raw);
    }
    JSCContext* ctx = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    const char* uri = webkit_web_view_get_uri(l.view);
    l.calls->receive(uri ? uri : "", text, [&l, reply, ctx](std::string answer) {
        // Posted to the main queue so the reply is made on the GTK thread, in order with events.
        // Both references taken above are dropped afterwards.
        l.queue.post([reply, ctx, answer = std::move(answer)] {
            JSCValue* v = jsc_value_new_string(ctx, answer.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
            webkit_script_message_reply_unref(reply);
            g_object_unref(ctx);
        });
    });
    return TRUE;
}

// ---- navigation ----

bool is_web_address(const char* uri) {
    // Only http and https links may leave for the system browser.
    return uri && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://"));
}

// Response decisions get the default handling. A navigation to the page's origin, about:blank or
// about:srcdoc is allowed; everything else is ignored. That includes new-window actions, even to
// the page's origin. A web link is opened outside only with a user gesture and
// shell_open_allowed's consent. Example: a script setting location to an https address without a
// click is neither followed nor opened.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto& l = *static_cast<Launcher*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    bool ours = uri && is_page_origin(uri);
    bool blank = uri && (std::strcmp(uri, "about:blank") == 0 || std::strcmp(uri, "about:srcdoc") == 0);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (ours || blank)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Away from our origin: links the player follows open in the system browser.
    if (is_web_address(uri) && webkit_navigation_action_is_user_gesture(action) && shell_open_allowed(uri))
        l.open_external(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Returning null refuses every new view, so nothing the page opens gets a second window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Every permission the page asks for is refused.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

// ---- the web process ----

void load_page(Launcher& l) {
    // The start address is kPageOrigin, a slash and the configured page, e.g. the origin followed
    // by /index.html by default.
    std::string start = std::string(kPageOrigin) + "/" + l.config.page;
    webkit_web_view_load_uri(l.view, start.c_str());
}

gboolean on_reload(gpointer data) {
    auto& l = *static_cast<Launcher*>(data);
    // Cleared first so a later crash can schedule the next reload.
    l.reload_source = 0;
    load_page(l);
    return G_SOURCE_REMOVE;
}

// The engine's web process ended under the page, which leaves the view blank: say so and load
// the page again, which starts it over at sign-in as after a restart.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& l = *static_cast<Launcher*>(data);
    // An end asked for through the API is ignored, as is any end during exit.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || l.exiting) return;
    l.bridge->page_ended(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed");
    // At most one reload waits. A second end before the timer fires is reported but not
    // rescheduled.
    if (l.reload_source) return;
    auto wait = l.reloads.after_end(PageReloads::Clock::now());
    // g_timeout_add takes the wait's count as milliseconds.
    l.reload_source = g_timeout_add(static_cast<guint>(wait.count()), on_reload, &l);
}

// ---- automation ----

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    // Automation drives the existing view; no new view is created.
    return static_cast<Launcher*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "pellwick");
    webkit_application_info_set_version(info, build::kVersionMajor, build::kVersionMinor, build::kVersionPatch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// The page closing itself exits with code 0.
void on_view_close(WebKitWebView*, gpointer data) { static_cast<Launcher*>(data)->request_exit(0); }

// Returning TRUE stops GTK from destroying the window; request_exit hides it and leaves the loop
// instead.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Launcher*>(data)->request_exit(0);
    return TRUE;
}

// ---- start-up ----

std::string data_dir(const std::optional<std::string>& d, const char* fallback) {
    // A missing or empty directory falls back to a path relative to the working directory, "./"
    // plus the fallback.
    if (d && !d->empty()) return *d;
    return std::string("./") + fallback;
}

void build_window(Launcher& l) {
    // Website data and cache go under the app's data and cache folders, the cache in a webkit
    // subfolder. The context keeps its own reference to the manager.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir(l.paths->app_data_dir(), build::kIdentifier).c_str(),
        "base-cache-directory", (data_dir(l.paths->app_cache_dir(), build::kIdentifier) + "/webkit").c_str(),
        nullptr);
    l.context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(l.context);
    std::string scheme(kPageScheme);
    webkit_web_context_register_uri_scheme(l.context, scheme.c_str(), on_page_request, &l, nullptr);
    // Marked secure and CORS-enabled, so the page counts as a secure context and its requests to
    // its own scheme are allowed.
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
    if (l.automation) {
        webkit_web_context_set_automation_allowed(l.context, TRUE);
        g_signal_connect(l.context, "automation-started", G_CALLBACK(on_automation_started), &l);
    }

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // Connected before the handler is registered, so no message can arrive without a receiver.
    g_signal_connect(ucm, "script-message-with-reply-received::pellwick", G_CALLBACK(on_script_message), &l);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "pellwick", nullptr);

    WebKitSettings* settings = webkit_settings_new();
    // Only whether the variable is set matters: PELLWICK_DEVTOOLS=0 also enables the inspector.
    webkit_settings_set_enable_developer_extras(settings, std::getenv("PELLWICK_DEVTOOLS") != nullptr);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("PELLWICK_CONSOLE") != nullptr);

    // The view keeps its own references to the settings and the content manager, so ours are
    // dropped below.
    l.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", l.context, "user-content-manager", ucm,
                                          "settings", settings, "is-controlled-by-automation", l.automation, nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);
    g_signal_connect(l.view, "decide-policy", G_CALLBACK(on_decide_policy), &l);
    g_signal_connect(l.view, "create", G_CALLBACK(on_create), &l);
    g_signal_connect(l.view, "permission-request", G_CALLBACK(on_permission_request), &l);
    g_signal_connect(l.view, "close", G_CALLBACK(on_view_close), &l);
    g_signal_connect(l.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &l);
    l.events.set_view(l.view);

    l.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(l.window), l.config.title.c_str());
    gtk_window_set_role(GTK_WINDOW(l.window), l.config.label.c_str());
    // The initial size never falls below the minimum. With width 1280 and minimum 1280 it stays
    // 1280; with height 768 and minimum 800 it becomes 800.
    gtk_window_set_default_size(GTK_WINDOW(l.window), std::max(l.config.width, l.config.min_width),
                                std::max(l.config.height, l.config.min_height));
    GdkGeometry hints{};
    hints.min_width = l.config.min_width;
    hints.min_height = l.config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(l.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_widget_set_size_request(GTK_WIDGET(l.view), l.config.min_width, l.config.min_height);
    gtk_container_add(GTK_CONTAINER(l.window), GTK_WIDGET(l.view));
    g_signal_connect(l.window, "delete-event", G_CALLBACK(on_delete), &l);
    // Dialogs shown from now on are modal to this window.
    if (l.gtk_dialogs) l.gtk_dialogs->set_parent(GTK_WINDOW(l.window));
}

// Runs once from the idle source, after gtk_main has started. It shows the window, tells the
// bridge, and only then loads the page.
gboolean on_loop_ready(gpointer data) {
    auto& l = *static_cast<Launcher*>(data);
    gtk_widget_show_all(l.window);
    l.bridge->loop_ready();
    load_page(l);
    return G_SOURCE_REMOVE;
}

// Without a GPU render node WebKit paints through a software GL (llvmpipe), which costs about
// twice what Skia's painting on the processors does: the first open of the loadout window took
// 8.2 s against 4.7 s on the same busy machine. Its compositor goes through that GL too: it
// builds a program on the first use of each kind of clip and filter (most of the loadout window's
// first open: 1.6 s against 0.5 s painted without compositing) and blurs the page behind an open
// window again on every frame, where painting without compositing paints again only what changed.
// So a machine without a GPU gets neither. A variable set by whoever starts us is kept.
void prefer_processor_painting_without_gpu() {
    // Any /dev/dri entry starting with renderD counts as a GPU; a missing /dev/dri counts as none.
    if (GDir* dri = g_dir_open("/dev/dri", 0, nullptr)) {
        bool render_node = false;
        while (const char* name = g_dir_read_name(dri))
            if (g_str_has_prefix(name, "renderD")) render_node = true;
        g_dir_close(dri);
        if (render_node) return;
    }
    // Overwrite FALSE keeps a value already set. This must happen before GTK and WebKit start,
    // which is why run_window calls it before gtk_init_check.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
}

}  // namespace

int run_window(int argc, char** argv, WindowBridge& bridge) {
    // Never destroyed: tasks may still run while the process ends.
    auto* l = new Launcher();
    // Set once here; the launcher is deliberately never freed.
    g_launcher = l;
    l->bridge = &bridge;
    // --automation is recognised in any position, and every argument is kept for restart.
    for (int i = 0; i < argc; ++i) {
        l->argv.emplace_back(argv[i]);
        if (std::strcmp(argv[i], "--automation") == 0) l->automation = true;
    }

    // The bridge starts up with the event sink, so it can emit before the window exists. Such
    // scripts are dropped while no view is set.
    PluginContext context = bridge.start_up(l->events);
    l->paths = &context.paths;
    l->executable = l->paths->executable_path().value_or("");

    // Plugins, in order: updater, shell, dialog, file system, HTTP, process, OS information.
    if (auto script = test_override("PELLWICK_DIALOG_SCRIPT")) {
        // Without a log override, the log is the script path with ".log" appended.
        auto log = test_override("PELLWICK_DIALOG_LOG").value_or(*script + ".log");
        l->dialog_backend = scripted_dialogs(*script, std::move(log));
    } else {
        auto d = std::make_unique<GtkDialogs>();
        l->gtk_dialogs = d.get();
        l->dialog_backend = std::move(d);
    }
    std::string version = context.version;
    // Plugins and PageCalls are also never freed. The updater settings get the start-up version
    // and the executable path found above.
    l->plugins = new Plugins(std::move(context), *l, updater_config(version, l->executable));
    l->calls = new PageCalls(bridge, *l->plugins, l->events);

    l->config = bridge.app_config();

    // GTK sees only the program name, so none of the launcher's own arguments reach it.
    int gargc = 1;
    char** gargv = argv;
    prefer_processor_painting_without_gpu();
    if (!gtk_init_check(&gargc, &gargv)) bridge.build_failed("cannot open the display");
    build_window(*l);
    // Deferred so the window shows and the page loads only once the main loop runs.
    g_idle_add(on_loop_ready, l);
    gtk_main();
    // The code request_exit stored, or 0 if the loop ended another way.
    return l->exit_code;
}

}  // namespace pw::platform
