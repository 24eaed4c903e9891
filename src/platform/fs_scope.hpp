#pragma once
// The file-system scope of the page: the paths its file-system plugin calls may reach.
// Patterns are globs over absolute paths: "*" and "?" never match "/", "**" as a whole
// component matches any number of components, "[...]" is a character class ("[!...]" negated);
// every other character, "{" and "}" included, stands for itself.

#include "platform/paths.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace pw::platform {

// Whether `path` matches the glob `pattern`.
bool glob_match(std::string_view pattern, std::string_view path);

// A glob that matches exactly this text (metacharacters escaped as classes).
std::string glob_escape(std::string_view text);

class FsScope {
public:
    // The launcher's patterns with "$RESOURCE", "$APPCONFIG" and "$HOME" resolved through `paths`.
    // A pattern whose folder cannot be resolved is left out.
    static FsScope launcher(const Paths& paths);
    explicit FsScope(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}

    // An absolute path is allowed when its lexical form matches a pattern and, when it (or its
    // nearest existing parent) exists, so does its form with every link resolved; so a link inside
    // the scope cannot lead outside it. Relative paths are never allowed.
    bool allows(const std::string& path) const;

    const std::vector<std::string>& patterns() const { return patterns_; }

private:
    bool matches(const std::string& p) const;
    std::vector<std::string> patterns_;
};

}  // namespace pw::platform
