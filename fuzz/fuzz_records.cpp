// The manifest and cache readers on arbitrary bytes. Both read straight from the text, without a
// tree; here they must agree with reading the same text through the tree and the record helpers
// (accepting exactly the same texts, with the same entries), the index must hold what the owning
// reader holds, and an accepted cache must read back the same once written out again.
#include "files/cache.hpp"
#include "files/records.hpp"
#include "support/json_reader.hpp"
#include "support/json_record.hpp"
#include "support/text.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "%s: %s\n", what, pw::debug_quote(input).c_str());
    std::abort();
}

// The manifest through the tree: the reading the streaming reader must match.
pw::Result<pw::files::Manifest> manifest_by_tree(std::string_view body) {
    using namespace pw;
    auto doc = jsonr::parse(body);
    if (!doc) return std::move(doc).take_error();
    files::Manifest out;
    auto read_files = [&out](const jsonr::Node& arr) {
        return jsonr::for_each_item(arr, "a sequence", [&out](const jsonr::Node& item) -> Status {
            files::ManifestFileEntry e;
            const jsonr::Field fields[] = {jsonr::string_field("path", e.path), jsonr::string_field("hash", e.hash),
                                           jsonr::u64_field("size", e.size)};
            if (auto st = jsonr::read_object(item, fields, "struct ManifestFileEntry"); !st) return st;
            out.files.push_back(std::move(e));
            return {};
        });
    };
    const jsonr::Field fields[] = {{"files", read_files, true}};
    if (auto st = jsonr::read_object(*doc, fields, "struct Manifest"); !st) return std::move(st).take_error();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pw::files;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto streamed = parse_manifest(text);
    auto tree = manifest_by_tree(text);
    if (streamed.ok() != tree.ok()) fail("the readers disagree on the manifest", text);
    auto index = parse_manifest_index(std::string(text));
    if (index.ok() != streamed.ok()) fail("the index disagrees with the owning reader", text);
    if (streamed.ok()) {
        const auto& a = streamed->files;
        const auto& b = tree->files;
        const auto& c = index->files;
        if (a.size() != b.size() || a.size() != c.size()) fail("entry counts differ", text);
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].path != b[i].path || a[i].hash != b[i].hash || a[i].size != b[i].size || c[i].path != a[i].path ||
                c[i].hash != a[i].hash || c[i].size != a[i].size)
                fail("entries differ", text);
    } else if (streamed.error().find(" at line ") == std::string::npos) {
        fail("refusal without a position", text);
    }

    auto cache = parse_cache(text);
    if (cache) {
        std::string written;
        try {
            written = serialize_cache(*cache);
        } catch (...) {
            fail("an accepted cache cannot be written", text);
        }
        auto again = parse_cache(written);
        if (!again || again->version != cache->version || again->files != cache->files)
            fail("a written cache reads back differently", written);
    }
    return 0;
}
