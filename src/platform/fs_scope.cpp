/*
 * Matches absolute paths against glob patterns with a recursive matcher, and builds the launcher's
 * scope from its resolved folders. allows checks a path twice: first in lexical form, then with
 * links resolved through its nearest existing ancestor, and refuses it when either check fails.
 */
#include "platform/fs_scope.hpp"
#include "support/lane_thread.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace pw::platform {

namespace {

// Matches one character class starting at pattern[i] == '['; advances i past it.
// Returns nullopt when the class is not closed (then '[' is literal).
std::optional<bool> match_class(std::string_view pat, std::size_t& i, char c) {
    // A ']' right after '[' or '[!' is a member, not the end: "[]a]" matches ']' or 'a'. A '-'
    // just before ']' is literal, so "[a-]" matches 'a' or '-'.
    std::size_t j = i + 1;
    bool negate = false;
    if (j < pat.size() && (pat[j] == '!' || pat[j] == '^')) {
        negate = true;
        ++j;
    }
    bool matched = false;
    bool first = true;
    while (j < pat.size() && (first || pat[j] != ']')) {
        first = false;
        char lo = pat[j];
        if (j + 2 < pat.size() && pat[j + 1] == '-' && pat[j + 2] != ']') {
            char hi = pat[j + 2];
            // Example: "[a-c]" with c = 'b' takes this branch with lo 'a' and hi 'c'; j then lands
            // on ']' and i moves past it.
            if (lo <= c && c <= hi) matched = true;
            j += 3;
        } else {
            if (lo == c) matched = true;
            ++j;
        }
    }
    if (j >= pat.size()) return std::nullopt;
    i = j + 1;
    // A class never matches '/', even when negated or when it lists '/'.
    return (matched != negate) && c != '/';
}

bool match_here(std::string_view pat, std::size_t pi, std::string_view s, std::size_t si) {
    while (pi < pat.size()) {
        char pc = pat[pi];
        if (pc == '*') {
            bool dbl = pi + 1 < pat.size() && pat[pi + 1] == '*';
            bool at_start = pi == 0 || pat[pi - 1] == '/';
            // Only a "**" that fills a whole component gets this case; "a**b" falls through to the
            // single-star case.
            if (dbl && at_start && (pi + 2 == pat.size() || pat[pi + 2] == '/')) {
                // "**" component: zero or more whole components.
                std::size_t rest = pi + 2 == pat.size() ? pat.size() : pi + 3;
                if (rest == pat.size()) return true;  // trailing "/**": anything below
                for (std::size_t k = si;; ) {
                    if (match_here(pat, rest, s, k)) return true;
                    auto slash = s.find('/', k);
                    if (slash == std::string_view::npos) return false;
                    k = slash + 1;
                }
            }
            // "*" (or "**" inside a component): any run without "/".
            std::size_t next = pi + 1;
            while (next < pat.size() && pat[next] == '*') ++next;
            // Consecutive stars act as one; the run grows one character at a time and stops at '/'
            // or the end, where a trailing star still matches the empty rest.
            for (std::size_t k = si;; ++k) {
                if (match_here(pat, next, s, k)) return true;
                if (k >= s.size() || s[k] == '/') return false;
            }
        }
        if (si >= s.size()) return false;
        if (pc == '?') {
            if (s[si] == '/') return false;
            ++pi;
            ++si;
            continue;
        }
        if (pc == '[') {
            std::size_t save = pi;
            auto r = match_class(pat, pi, s[si]);
            if (r.has_value()) {
                if (!*r) return false;
                ++si;
                continue;
            }
            pi = save;  // unclosed: literal
        }
        if (pc != s[si]) return false;
        ++pi;
        ++si;
    }
    return si == s.size();
}

std::string lexical(const std::string& path) {
    std::string out = fs::path(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// The path with links resolved: the nearest existing ancestor canonicalised, the rest appended.
std::optional<std::string> resolved(const std::string& path) {
    std::error_code ec;
    fs::path p(path);
    fs::path tail;
    while (!p.empty()) {
        // A dangling link is found by symlink_status, but canonical fails on it, so the result is
        // nullopt and allows refuses the path.
        if (fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec) {
            fs::path c = fs::canonical(p, ec);
            if (ec) return std::nullopt;
            return lexical((c / tail).string());
        }
        if (p == p.parent_path()) break;
        tail = p.filename() / tail;
        p = p.parent_path();
    }
    return lexical(path);
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view path) { return match_here(pattern, 0, path, 0); }

std::string glob_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Each metacharacter becomes a one-character class: "a*b" becomes "a[*]b", and "]" becomes
        // "[]]", which match_class reads as a class holding ']'.
        if (c == '*' || c == '?' || c == '[' || c == ']') {
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

FsScope FsScope::launcher(const Paths& paths) {
    auto dir = [](const std::optional<std::string>& d) -> std::optional<std::string> {
        if (!d || d->empty()) return std::nullopt;
        // Escaping after normalising makes a folder name that contains '*', '?' or brackets match
        // only itself.
        return glob_escape(lexical(*d));
    };
    std::vector<std::string> out;
    auto res = dir(paths.resource_dir());
    auto cfg = dir(paths.app_config_dir());
    auto home = dir(paths.home_dir());
    if (res) out.push_back(*res);
    if (res) out.push_back(*res + "/**");
    if (cfg) out.push_back(*cfg + "/*");
    if (home) out.push_back(*home + "/Games/Pellwick/**");
    out.push_back("{[glob]}/**/Pellwick.exe");
    out.push_back("{[glob]}/**/*.zip");
    if (res) out.push_back(*res + "/assets/**");
    return FsScope(std::move(out));
}

bool FsScope::matches(const std::string& p) const {
    for (const auto& pat : patterns_)
        if (glob_match(pat, p)) return true;
    return false;
}

bool FsScope::allows(const std::string& path) const {
    refuse_on_lane_thread("FsScope::allows");
    if (path.empty() || path[0] != '/') return false;
    // The lexical check comes first, so a path outside every pattern is refused without touching
    // the file system.
    if (!matches(lexical(path))) return false;
    auto real = resolved(path);
    return real && matches(*real);
}

}  // namespace pw::platform
