// The strict reader on arbitrary bytes: it never crashes, a refusal always names a position, and
// whatever it accepts is written out and read back to the same value.
#include "support/json_reader.hpp"
#include "support/text.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "%s: %s\n", what, pw::debug_quote(input).c_str());
    std::abort();
}

void check_positions(const pw::jsonr::Node& n) {
    if (n.end.line < n.start.line || (n.end.line == n.start.line && n.end.column <= n.start.column))
        std::abort();
    if (n.is_object() && n.key_end.size() != n.members.size()) std::abort();
    for (const auto& e : n.items) check_positions(e);
    for (const auto& [k, v] : n.members) check_positions(v);
}

bool any_unreadable(const pw::jsonr::Node& n) {
    if (!n.unreadable.empty()) return true;
    for (const auto& e : n.items)
        if (any_unreadable(e)) return true;
    for (const auto& [k, v] : n.members)
        if (any_unreadable(v)) return true;
    return false;
}

// The reading that keeps unconvertible values for later agrees with the strict one: it accepts
// all the strict reader accepts, unchanged, and accepts more only where a node says why.
void check_values_checked_when_read(std::string_view text, bool strict_ok) {
    pw::jsonr::ParseOptions options;
    options.values_checked_when_read = true;
    auto node = pw::jsonr::parse(text, options);
    if (!node) {
        if (strict_ok) fail("accepted strictly, refused when values are checked on reading", text);
        return;
    }
    check_positions(*node);
    if (any_unreadable(*node) == strict_ok) fail("unreadable nodes disagree with the strict reader", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto node = pw::jsonr::parse(text);
    check_values_checked_when_read(text, node.ok());
    if (!node) {
        if (node.error().find(" at line ") == std::string::npos) fail("refusal without a position", text);
        return 0;
    }
    check_positions(*node);
    (void)pw::jsonr::unexpected(*node);
    pw::Json value = pw::jsonr::to_json(*node);
    std::string out = value.dump();  // throws on invalid UTF-8, which the reader never lets through
    auto again = pw::jsonr::parse_value(out);
    if (!again) fail("written form refused", out);
    if (*again != value) fail("written form reads back differently", out);
    std::string pretty = value.dump(2);
    auto again_pretty = pw::jsonr::parse_value(pretty);
    if (!again_pretty || *again_pretty != value) fail("indented form reads back differently", pretty);
    return 0;
}
