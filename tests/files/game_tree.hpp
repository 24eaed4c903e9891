#pragma once
// Game trees on disk and the manifests that describe them.

#include "common/test_app.hpp"
#include "fake_update_server.hpp"
#include "files/component.hpp"
#include "support/json_reader.hpp"
#include "support/text.hpp"

#include <blake3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

namespace pw::test {

inline std::string blake3_hex(const std::string& bytes) {
    blake3_hasher h;
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, bytes.data(), bytes.size());
    unsigned char out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, out, BLAKE3_OUT_LEN);
    return to_hex(out, BLAKE3_OUT_LEN);
}

inline std::string manifest_entry(const std::string& rel, const std::string& hash, std::uint64_t size) {
    return R"({"path":)" + FakeUpdateServer::quote(rel) + R"(,"hash":")" + hash + R"(","size":)" +
           std::to_string(size) + "}";
}

// Writes each (relative path, content) below `folder` and returns the manifest's `files` array.
inline std::string write_tree(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& files) {
    std::string arr = "[";
    for (const auto& [rel, content] : files) {
        write_file(folder / rel, content);
        if (arr.size() > 1) arr += ",";
        arr += manifest_entry(rel, blake3_hex(content), content.size());
    }
    return arr + "]";
}

// Plants a FIFO at `p` (parents created).
inline void plant_fifo(const fs::path& p) {
    fs::create_directories(p.parent_path());
    ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p;
}

// Runs `work` on a thread of its own and reports whether it ended within `limit`. When it has
// not, the FIFOs in `fifos` are opened for writing and closed again until it ends (a reader
// stuck in opening one then reads its end), so a test of a hang fails instead of hanging.
inline bool ends_within(std::chrono::milliseconds limit, const std::function<void()>& work,
                        const std::vector<fs::path>& fifos) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(limit) == std::future_status::ready) {
        done.get();
        return true;
    }
    while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        for (const auto& f : fifos) {
            int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    done.get();
    return false;
}

// The DeDor.u the fake update server publishes unless a test says otherwise.
inline const std::string kComponentBytes = "component bytes";

// The fake update server with DeDor.u and its digest published, and a temporary folder with a
// home; the install folder "games" and version 1.0's folder below it are named, not created.
struct UpdateServerTest : ::testing::Test {
    FakeUpdateServer server;
    TempDir dir;
    fs::path install = dir / "games";
    fs::path folder = install / "1.0";

    void SetUp() override {
        fs::create_directories(dir / "home");
        server.set_component(kComponentBytes, blake3_hex(kComponentBytes) + "  DeDor.u\n");
    }
    // The environment of a pellwick-host run against the server, every user folder below `dir`.
    std::vector<std::string> host_env() const {
        return {"PELLWICK_UPDATE_URL=" + server.url(), "API_BASE_URL=" + server.url() + "/api",
                "HOME=" + (dir / "home").string(), "XDG_CACHE_HOME=" + (dir / "cache").string(),
                "XDG_CONFIG_HOME=" + (dir / "config").string(), "XDG_DATA_HOME=" + (dir / "data").string()};
    }
};

}  // namespace pw::test
