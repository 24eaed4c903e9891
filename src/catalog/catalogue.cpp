/*
 * Parses the tab-separated cosmetics catalogue that is compiled into the program into
 * CustomizationData, and renders it as JSON for the customization command. parse_catalogue walks
 * the text one line at a time and splits each line into kind, id and name. It appends the entry to
 * the list its kind names, and attaches each skin to the most recent class. The first bad line
 * stops parsing and reports its line number. get_customization_data chains builtin_catalogue,
 * which parses the embedded text again on every call, into to_json and then to_text.
 */
#include "catalog/catalogue.hpp"

#include <charconv>
#include <limits>
#include <optional>

namespace pw::catalog_data {
// Declared here with no header; builtin_catalogue_text fetches the catalogue text through it by
// file name.
std::string_view embedded(std::string_view name);
}

namespace pw::catalog {

namespace {

// Accepts only an optional minus sign and digits that fill the whole field and fit in 32 bits, and
// refuses a leading '+' outright. For example, "-7" gives -7, "12x" fails because end stops at
// 'x', and "2147483648" fails as out of range.
std::optional<std::int32_t> parse_id(std::string_view s) {
    std::int32_t v = 0;
    if (s.empty() || s.front() == '+') return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Only bytes 0x20 through 0x7e pass, so a tab, a carriage return from CRLF text or any UTF-8 lead
// byte makes the name invalid. An empty string passes, which is why the caller tests for empty
// separately.
bool printable_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

OJson item_json(const CosmeticItem& item) {
    OJson j = OJson::object();
    j["id"] = item.id;
    j["name"] = item.name;
    j["image_url"] = item.image_url;
    return j;
}

OJson list_json(const std::vector<CosmeticItem>& items) {
    OJson list = OJson::array();
    for (const auto& item : items) list.push_back(item_json(item));
    return list;
}

}  // namespace

Result<CustomizationData> parse_catalogue(std::string_view text) {
    CustomizationData data;
    // Counts every line, skipped ones included, so error numbers match the text's own line
    // numbering.
    std::size_t line_no = 0;
    while (!text.empty()) {
        ++line_no;
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // When there is no further newline, or the text ends in one, text becomes empty and the
        // loop stops without counting an extra empty line.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.empty() || line.front() == '#') continue;

        auto bad = [&](const char* why) {
            return err("catalogue line " + std::to_string(line_no) + ": " + why);
        };
        std::size_t t1 = line.find('\t');
        // t2 stays npos when there is no first tab. Tabs after the second one land in the name,
        // and printable_ascii then rejects it.
        std::size_t t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string_view::npos) return bad("expected kind, id and name separated by tabs");
        std::string_view kind = line.substr(0, t1);
        auto id = parse_id(line.substr(t1 + 1, t2 - t1 - 1));
        std::string_view name = line.substr(t2 + 1);
        if (!id) return bad("the id is not a 32-bit integer");
        if (name.empty() || !printable_ascii(name)) return bad("the name is empty or not printable ASCII");

        // Ids are not checked for duplicates, so two entries with the same id are both kept. A
        // class entry builds its own CharacterClass and does not use this item.
        CosmeticItem item{*id, std::string(name), ""};
        if (kind == "class") {
            data.classes.push_back(CharacterClass{*id, std::string(name), {}, ""});
        } else if (kind == "skin") {
            // Skins attach to the last class pushed. For example, "class 1, skin 10, class 2, skin
            // 20" gives class 1 skin 10 and class 2 skin 20.
            if (data.classes.empty()) return bad("a skin before the first class");
            data.classes.back().skins.push_back(std::move(item));
        } else if (kind == "chicken") {
            data.chickens.push_back(std::move(item));
        } else if (kind == "mount") {
            data.mounts.push_back(std::move(item));
        } else if (kind == "contrail") {
            data.contrails.push_back(std::move(item));
        } else if (kind == "map_marker") {
            data.map_markers.push_back(std::move(item));
        } else {
            return bad("unknown kind");
        }
    }
    return data;
}

std::string_view builtin_catalogue_text() { return catalog_data::embedded("catalogue.tsv"); }

// Nothing is cached: each call parses the embedded text again and builds new vectors.
Result<CustomizationData> builtin_catalogue() { return parse_catalogue(builtin_catalogue_text()); }

// Each class's keys are written as id, name, skins, image_url, and the lists follow in the
// struct's field order.
OJson to_json(const CustomizationData& data) {
    OJson classes = OJson::array();
    for (const auto& c : data.classes) {
        OJson j = OJson::object();
        j["id"] = c.id;
        j["name"] = c.name;
        j["skins"] = list_json(c.skins);
        j["image_url"] = c.image_url;
        classes.push_back(std::move(j));
    }
    OJson out = OJson::object();
    out["classes"] = std::move(classes);
    out["chickens"] = list_json(data.chickens);
    out["mounts"] = list_json(data.mounts);
    out["contrails"] = list_json(data.contrails);
    out["map_markers"] = list_json(data.map_markers);
    return out;
}

Result<JsonText> get_customization_data() {
    // The data is part of the program and checked by its tests; a failure here means a broken build.
    auto data = builtin_catalogue();
    if (!data) return err("The built-in cosmetics catalogue is damaged: " + data.error());
    return to_text(to_json(*data));
}

}  // namespace pw::catalog
