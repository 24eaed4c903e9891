// Command arguments from arbitrary bytes: the bytes are read by the strict reader (or, when the
// first byte is 0, passed as a raw bytes payload) and every row of the command table extracts
// its arguments from them, and also from the arguments of the call they carry when they read as
// a call's envelope. Extraction must yield the values or a rejection text, never crash. No body
// runs.
#include "core/app.hpp"
#include "files/download_state.hpp"
#include "platform/bridge.hpp"
#include "shell/dispatcher.hpp"
#include "support/json_reader.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// No base folder can be determined: nothing a test could touch on disk.
class NoPaths final : public pw::platform::Paths {
public:
    std::optional<std::string> home_dir() const override { return std::nullopt; }
    std::optional<std::string> app_config_dir() const override { return std::nullopt; }
    std::optional<std::string> app_cache_dir() const override { return std::nullopt; }
    std::optional<std::string> app_data_dir() const override { return std::nullopt; }
    std::optional<std::string> resource_dir() const override { return std::nullopt; }
    std::optional<std::string> executable_path() const override { return std::nullopt; }
};

class NoEvents final : public pw::platform::EventSink {
public:
    void emit(std::string_view, const pw::JsonText&) override {}
};

struct FuzzApp {
    NoPaths paths;
    NoEvents events;
    pw::Runtime runtime{1};
    pw::App app{paths, events, runtime};
    pw::shell::Dispatcher dispatcher{app};

    FuzzApp() {
        app.manage(std::make_shared<pw::DiscordRpcState>());
        app.manage(std::make_shared<pw::ApiState>());
        app.manage(std::make_shared<pw::LogState>(pw::LogFile()));
        app.manage(std::make_shared<pw::FileWatcherState>());
        app.manage(std::make_shared<pw::DownloadState>());
        app.manage(std::make_shared<pw::SettingsState>(pw::config::LauncherSettings{}));
    }
};

FuzzApp& fuzz_app() {
    static auto* a = new FuzzApp();  // kept for the whole run
    return *a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& fa = fuzz_app();
    pw::shell::CallArgs args;
    if (size > 0 && data[0] == 0) {
        args = std::vector<std::uint8_t>(data + 1, data + size);
    } else {
        auto value = pw::jsonr::parse_value(std::string_view(reinterpret_cast<const char*>(data), size));
        if (!value) return 0;
        args = std::move(*value);
    }
    NoEvents window;
    auto extract_all = [&](const pw::shell::CallArgs& a) {
        for (const auto& cmd : pw::shell::command_table()) {
            auto r = fa.dispatcher.extract(cmd, a, window);
            if (r) {
                if (r->values.size() != cmd.args.size()) std::abort();
            } else if (r.error().empty()) {
                std::abort();
            }
        }
    };
    extract_all(args);
    if (const auto* value = std::get_if<pw::Json>(&args)) {
        auto read = pw::platform::read_call(*value);
        if (const auto* call = std::get_if<pw::platform::Call>(&read)) extract_all(call->args);
    }
    return 0;
}
