#pragma once
// Game trees on disk and the manifests that describe them.

#include "common/test_app.hpp"
#include "fake_update_server.hpp"
#include "files/component.hpp"
#include "support/text.hpp"

#include <blake3.h>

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

}  // namespace pw::test
