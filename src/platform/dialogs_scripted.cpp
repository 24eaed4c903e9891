/*
 * Defines the answer of a dismissed dialog and a test dialog back-end that answers from a script
 * file. Each show() takes the next call number under a lock, reads the script again, appends a log
 * line, and answers only after the lock is released.
 */
#include "platform/dialogs.hpp"

#include "support/json_reader.hpp"
#include "support/lane_thread.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

namespace pw::platform {

Json dismissed_answer(const std::string& op) {
    // A dismissed yes/no or OK/cancel question answers false; every other operation answers null.
    if (op == "ask" || op == "confirm") return false;
    return nullptr;
}

namespace {

class ScriptedDialogs final : public Dialogs {
public:
    ScriptedDialogs(std::string script, std::string log) : script_(std::move(script)), log_(std::move(log)) {}

    void show(const DialogRequest& r, DialogAnswer answer) override {
    refuse_on_lane_thread("ScriptedDialogs::show");
        Json a;
        {
            std::lock_guard lk(m_);
            // The number is taken under the lock, so concurrent calls get distinct indices 0, 1, 2
            // and so on.
            a = scripted(count_++, r.op);
            OJson line;
            line["op"] = r.op;
            line["kind"] = r.kind ? OJson(*r.kind) : OJson(nullptr);
            line["title"] = r.title ? OJson(*r.title) : OJson(nullptr);
            line["message"] = r.message;
            line["directory"] = r.directory;
            // The answer becomes an OJson by being parsed again from its own text.
            line["answer"] = OJson::parse(a.dump());
            std::ofstream out(log_, std::ios::app | std::ios::binary);
            out << line.dump() << '\n';
        }
        // The answer runs outside the lock, so an answer that opens another dialog does not block
        // on the non-recursive mutex.
        answer(std::move(a));
    }

private:
    Json scripted(std::size_t index, const std::string& op) const {
        std::ifstream in(script_, std::ios::binary);
        std::string line;
        std::size_t i = 0;
        while (std::getline(in, line)) {
            // Blank lines are not counted: index 0 is the first non-blank line.
            if (line.empty()) continue;
            if (i++ != index) continue;
            auto v = jsonr::parse_value(line);
            // A line that does not parse gives the dismissed answer, the same as a missing line.
            if (v) return *v;
            break;
        }
        return dismissed_answer(op);
    }

    std::mutex m_;
    std::string script_, log_;
    std::size_t count_ = 0;
};

}  // namespace

std::unique_ptr<Dialogs> scripted_dialogs(std::string script_path, std::string log_path) {
    return std::make_unique<ScriptedDialogs>(std::move(script_path), std::move(log_path));
}

}  // namespace pw::platform
