/*
 * Runs a headless command loop: each input line is parsed as a JSON request, checked, and handed
 * to the dispatcher, and every reply or event goes out as one line through a shared LineWriter.
 * Outstanding counts requests whose reply is not yet written. A request is counted before it is
 * invoked and released either by its reply callback or by the not-found path. At end of input the
 * loop waits for the count to reach zero, then runs the exit handler.
 */
#include "shell/host.hpp"

#include "platform/bridge.hpp"
#include "shell/dispatcher.hpp"
#include "shell/startup.hpp"
#include "support/console.hpp"
#include "support/json_reader.hpp"
#include "support/wire.hpp"

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>

namespace pw::shell {

namespace {

// Protocol lines share the console's lock, so a diagnostic printed by a command body never
// lands inside a reply line.
class LineWriter {
public:
    explicit LineWriter(std::ostream& out) : out_(out) {}
    void write(const std::string& line) {
        std::lock_guard lk(console::stream_mutex());
        out_ << line << '\n';
        out_.flush();
    }

private:
    std::ostream& out_;
};

class HostEvents final : public platform::EventSink {
public:
    explicit HostEvents(LineWriter& w) : w_(w) {}
    void emit(std::string_view name, const JsonText& payload) override {
        std::string line = "{";
        wire::append_event(line, name, payload);
        line += '}';
        w_.write(line);
    }

private:
    LineWriter& w_;
};

// Counts replies still owed. Only the done() that brings the count to zero wakes wait(), and
// wait() returns at once when nothing is owed.
class Outstanding {
public:
    void add() {
        std::lock_guard lk(m_);
        ++n_;
    }
    void done() {
        std::lock_guard lk(m_);
        if (--n_ == 0) cv_.notify_all();
    }
    void wait() {
        std::unique_lock lk(m_);
        cv_.wait(lk, [this] { return n_ == 0; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    long n_ = 0;
};

// id_text is already serialized JSON, so it is pasted in raw: id 1 gives {"id":1, and id "a" gives
// {"id":"a", before the answer fields.
std::string reply_line(const std::string& id_text, const Outcome& o) {
    std::string line = "{\"id\":" + id_text + ",";
    wire::append_answer(line, o);
    line += '}';
    return line;
}

}  // namespace

int run_host(std::istream& in, std::ostream& out) {
    // Reading input must not flush the output stream behind the writer's lock (std::cin is tied
    // to std::cout): replies written by workers meanwhile would lose characters.
    in.tie(nullptr);
    // Never destroyed: background tasks (a download, the post-launch check) may outlive the input
    // and still emit events until the process ends.
    auto& writer = *new LineWriter(out);
    auto& events = *new HostEvents(writer);
    auto* runtime = new Runtime();
    auto* app = new App(platform::system_paths(), events, *runtime);
    start_up(*app);
    setup_app(*app);
    Dispatcher dispatcher(*app);
    Outstanding outstanding;

    std::string line;
    while (std::getline(in, line)) {
        // Blank or whitespace-only lines get no reply at all.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto parsed = jsonr::parse_value(line);
        if (!parsed) {
            writer.write(reply_line("null", err("invalid request line: " + parsed.error())));
            continue;
        }
        const Json& req = *parsed;
        if (!req.is_object() || !req.contains("id")) {
            writer.write(reply_line("null", err("invalid request line: missing \"id\"")));
            continue;
        }
        // dump() keeps the id's JSON form, so a string id comes back quoted and a number comes
        // back unquoted.
        std::string id_text = req["id"].dump();
        auto read = platform::read_call(req);
        if (auto* fault = std::get_if<platform::CallFault>(&read)) {
            const char* why = *fault == platform::CallFault::BadBytes ? "\"bytes\" must be an array of bytes"
                                                                      : "missing \"cmd\"";
            writer.write(reply_line(id_text, err(std::string("invalid request line: ") + why)));
            continue;
        }
        auto& [cmd, args] = std::get<platform::Call>(read);
        // Counting before invoke keeps the count from going negative if the reply callback runs
        // before invoke returns.
        outstanding.add();
        // id_text is captured by copy because the loop's string dies at the end of this iteration,
        // while the callback may run later on another thread.
        bool handled = dispatcher.invoke(cmd, std::move(args), events, [&, id_text](Outcome o) {
            writer.write(reply_line(id_text, o));
            outstanding.done();
        });
        // A command the dispatcher does not know is answered here, and its count is released by
        // hand.
        if (!handled) {
            writer.write(reply_line(id_text, err(Dispatcher::not_found_text(cmd))));
            outstanding.done();
        }
    }
    outstanding.wait();
    handle_exit_requested(*app);
    return 0;
}

}  // namespace pw::shell
