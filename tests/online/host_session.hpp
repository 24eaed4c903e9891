#pragma once
// Drives pellwick-host in a folder of its own (its own log file, home, configuration and cache
// folders) with the backend's base URL in its environment.

#include "common/test_app.hpp"
#include "support/json.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace pw::test {

class HostSession {
public:
    HostSession() = default;

    const fs::path& root() const { return dir_.path(); }
    fs::path config_dir() const { return dir_ / "config" / "com.pellwick.app"; }

    // One command line per call; ids are 1, 2, ... in the order given.
    struct Call {
        std::string cmd;
        Json args = Json::object();
    };

    // Runs the calls with API_BASE_URL set to `base_url` (unset when null) and the extra
    // environment ("NAME=value", "-NAME" unsets). Returns the reply of each call by id.
    std::map<int, Json> run(const std::vector<Call>& calls, const std::optional<std::string>& base_url,
                            std::vector<std::string> env = {}) {
        std::vector<std::string> lines;
        int id = 0;
        for (const auto& c : calls) {
            Json line = {{"id", ++id}, {"cmd", c.cmd}, {"args", c.args}};
            lines.push_back(line.dump());
        }
        if (base_url) env.push_back("API_BASE_URL=" + *base_url);
        last_ = run_host(lines, dir_.path(), env);
        EXPECT_EQ(last_.exit_code, 0) << last_.stderr_text;
        std::map<int, Json> out;
        for (const auto& l : last_.lines) {
            Json j = Json::parse(l, nullptr, false);
            if (j.is_object() && j.contains("id") && j["id"].is_number_integer()) out[j["id"].get<int>()] = j;
        }
        EXPECT_EQ(out.size(), calls.size()) << "host output:\n" << joined(last_.lines) << last_.stderr_text;
        return out;
    }

    // One call; its reply line ({"id":1,"ok":...} or {"id":1,"err":"..."}).
    Json run1(const std::string& cmd, Json args, const std::optional<std::string>& base_url,
              std::vector<std::string> env = {}) {
        auto r = run({{cmd, std::move(args)}}, base_url, std::move(env));
        return r.count(1) ? r[1] : Json();
    }

    // Every log line.
    std::vector<std::string> log_lines() const {
        std::vector<std::string> out;
        std::istringstream ss(last_.log_text);
        for (std::string l; std::getline(ss, l);) out.push_back(l);
        return out;
    }

    // The log lines written by commands: without the start-up, settings and exit lines.
    std::vector<std::string> command_lines() const {
        std::vector<std::string> out;
        for (const auto& l : log_lines()) {
            if (l == std::string(40, '-')) continue;
            bool startup = false;
            for (const char* p : {"[Init]", "[Settings]", "[Exit]", "[API] API_BASE_URL", "[API] Loaded .env",
                                  "[API] Failed to load .env"})
                if (l.rfind(p, 0) == 0) startup = true;
            if (!startup) out.push_back(l);
        }
        return out;
    }

    static std::string joined(const std::vector<std::string>& lines) {
        std::string s;
        for (const auto& l : lines) s += l + "\n";
        return s;
    }

private:
    TempDir dir_;
    HostRun last_;
};

// The value of a reply line, or its error text as a JSON string marked by "err".
inline Json ok_of(const Json& reply) { return reply.contains("ok") ? reply["ok"] : Json("<no ok: " + reply.dump() + ">"); }
inline std::string err_of(const Json& reply) {
    return reply.contains("err") ? reply["err"].get<std::string>() : "<no err: " + reply.dump() + ">";
}

}  // namespace pw::test
