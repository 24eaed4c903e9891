#pragma once
// An installed version for launch tests: the game INI files, and a fake Realm.exe (a shell
// script) that records its working folder, its pid and its arguments, then sleeps or exits.

#include "common/test_app.hpp"

#include <signal.h>

namespace pw::test {

struct FakeGame {
    fs::path install, version_dir, config, exe, record;

    FakeGame(const fs::path& install_root, const std::string& version, int sleep_seconds)
        : install(install_root),
          version_dir(install_root / version),
          config(version_dir / "Vaded-Iredad/RealmGame/Config"),
          exe(version_dir / "Vaded-Iredad/Binaries/Win64/Realm.exe"),
          record(install_root / (version + "-args.txt")) {
        write_file(config / "DefaultGame.ini", "[Engine.GameInfo]\r\nMaxPlayers=32\r\n");
        write_file(config / "RealmGame.ini", "[TgGame.TgClientSettings]\nMasterVolume=1.0\nOther=1\n");
        write_file(exe, "#!/bin/sh\n{ pwd; echo $$; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
                            record.string() + ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() +
                            "'\n" + (sleep_seconds > 0 ? "exec sleep " + std::to_string(sleep_seconds) + "\n" : ""));
        fs::permissions(exe, fs::perms::owner_all);
    }
    ~FakeGame() {
        if (auto p = pid()) ::kill(p, SIGKILL);
    }
    // The recorded lines (working folder, pid, arguments), waiting for the game to write them.
    std::vector<std::string> recorded() const {
        for (int i = 0; i < 1000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> lines;
        std::istringstream in(read_file(record));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    pid_t pid() const {
        if (!fs::exists(record)) return 0;
        auto lines = recorded();
        return lines.size() > 1 ? static_cast<pid_t>(std::stol(lines[1])) : 0;
    }
};

}  // namespace pw::test
