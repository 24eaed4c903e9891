#pragma once
// Game trees on disk and the manifests that describe them.

#include "common/test_app.hpp"
#include "fake_update_server.hpp"
#include "files/component.hpp"
#include "support/json_reader.hpp"
#include "support/text.hpp"

#include <blake3.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace pw::test {

// The strict reader refuses a byte-order mark and keeps repeated members; until it has
// landed, tests of those rules skip.
inline bool strict_json_reader() {
    auto dup = pw::jsonr::parse(R"({"a":1,"a":2})");
    return !pw::jsonr::parse("\xEF\xBB\xBF{}") && dup && dup->members.size() == 2;
}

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
