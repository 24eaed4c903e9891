// The strict JSON reader: one pass over the bytes, a tree of Nodes with positions.
//
// Positions follow one rule: after the reader has consumed the bytes [0, i), it stands at line
// 1 + (line feeds among them), column = bytes consumed since the last line feed. A message about a
// byte the reader looked at but did not take ("peek") names the position just after that byte.
#include "support/json_reader.hpp"

#include "support/json_describe.hpp"
#include "support/text.hpp"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace pw::jsonr {

std::string at(const std::string& msg, Pos p) {
    return msg + " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

namespace {

constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kOutOfRange = "number out of range";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kEofHexEscape = "unexpected end of hex escape";
constexpr const char* kRecursion = "recursion limit exceeded";

// strtod in the "C" locale whatever the process locale (a toolkit may set a decimal comma).
double c_strtod(const char* s) {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(s, nullptr, c_locale);
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void push_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

class Parser {
public:
    Parser(std::string_view text, const ParseOptions& options)
        : p_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()), options_(options) {}

    Result<Node> run() {
        Node root;
        if (!value(root)) return err(std::move(error_));
        skip_ws();
        if (i_ < n_) {
            peek_error(kTrailingCharacters);
            return err(std::move(error_));
        }
        return root;
    }

private:
    // --- positions and errors ---

    // Position after consuming [0, idx), for an index at or after the current line's start.
    Pos tracked(std::size_t idx) const { return Pos{line_, idx - line_start_}; }

    // Position after consuming [0, idx), counted from the start (used once, for the error).
    Pos position_of(std::size_t idx) const {
        Pos pos;
        std::size_t start = 0;
        for (std::size_t k = 0; k < idx; ++k) {
            if (p_[k] == '\n') {
                ++pos.line;
                start = k + 1;
            }
        }
        pos.column = idx - start;
        return pos;
    }

    bool fail_at(const char* msg, std::size_t idx) {
        error_ = at(msg, position_of(idx));
        return false;
    }
    // About what was consumed so far.
    bool error(const char* msg) { return fail_at(msg, i_); }
    // About the byte at i_, looked at but not consumed.
    bool peek_error(const char* msg) { return fail_at(msg, i_ < n_ ? i_ + 1 : n_); }

    // A value that is well-formed but cannot be converted: an error, or with
    // values_checked_when_read the first such message of the current string or number, kept
    // for its node. Strings and numbers hold no line feed, so the tracked position is exact.
    bool unconvertible(const char* msg) {
        if (!options_.values_checked_when_read) return error(msg);
        if (pending_.empty()) pending_ = at(msg, tracked(i_));
        return true;
    }
    void take_pending(Node& n) {
        if (!pending_.empty() && n.unreadable.empty()) n.unreadable = std::move(pending_);
        pending_.clear();
    }

    void skip_ws() {
        while (i_ < n_) {
            unsigned char c = p_[i_];
            if (c == '\n') {
                ++line_;
                line_start_ = i_ + 1;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                break;
            }
            ++i_;
        }
    }

    // --- values ---

    bool value(Node& out) {
        skip_ws();
        if (i_ == n_) return peek_error(kEofValue);
        out.start = tracked(i_);
        bool ok = false;
        switch (p_[i_]) {
            case 'n':
                ++i_;
                ok = ident("ull");
                out.type = Node::Type::Null;
                break;
            case 't':
                ++i_;
                ok = ident("rue");
                out.type = Node::Type::Bool;
                out.b = true;
                break;
            case 'f':
                ++i_;
                ok = ident("alse");
                out.type = Node::Type::Bool;
                out.b = false;
                break;
            case '-':
                ++i_;
                ok = number(false, out);
                break;
            case '"':
                ++i_;
                out.type = Node::Type::String;
                ok = string(out.s);
                break;
            case '[':
                ok = array(out);
                break;
            case '{':
                ok = object(out);
                break;
            default:
                if (is_digit(p_[i_])) {
                    ok = number(true, out);
                    break;
                }
                return peek_error(kExpectedValue);
        }
        if (!ok) return false;
        take_pending(out);
        out.end = tracked(i_);
        return true;
    }

    bool ident(const char* rest) {
        for (const char* r = rest; *r; ++r) {
            if (i_ == n_) return error(kEofValue);
            if (p_[i_++] != static_cast<unsigned char>(*r)) return error(kExpectedIdent);
        }
        return true;
    }

    // The members of an array or object, after the reader checked the depth: `element` reads
    // one entry, separators and the closing byte are handled here.
    template <class Element>
    bool entries(unsigned char close, const char* eof_msg, const char* expected_end, Element element) {
        if (++depth_ > kMaxDepth) return peek_error(kRecursion);
        ++i_;
        for (bool first = true;; first = false) {
            skip_ws();
            if (i_ == n_) return peek_error(eof_msg);
            if (p_[i_] == close) break;
            if (!first) {
                if (p_[i_] != ',') return peek_error(expected_end);
                ++i_;
                skip_ws();
                if (i_ == n_) return peek_error(kEofValue);
                if (p_[i_] == close) return peek_error(kTrailingComma);
            }
            if (!element()) return false;
        }
        ++i_;
        --depth_;
        return true;
    }

    bool array(Node& out) {
        out.type = Node::Type::Array;
        return entries(']', kEofList, kExpectedListEnd, [&] {
            out.items.emplace_back();
            return value(out.items.back());
        });
    }

    bool object(Node& out) {
        out.type = Node::Type::Object;
        return entries('}', kEofObject, kExpectedObjectEnd, [&] {
            if (p_[i_] != '"') return peek_error(kKeyMustBeString);
            ++i_;
            out.members.emplace_back();
            auto& member = out.members.back();
            if (!string(member.first)) return false;
            take_pending(member.second);  // a key that cannot be read makes its member unreadable
            out.key_end.push_back(tracked(i_));
            skip_ws();
            if (i_ == n_) return peek_error(kEofObject);
            if (p_[i_] != ':') return peek_error(kExpectedColon);
            ++i_;
            return value(member.second);
        });
    }

    // After the opening quote; ends after the closing quote.
    bool string(std::string& out) {
        bool high = false;
        std::size_t chunk = i_;
        for (;;) {
            while (i_ < n_) {
                unsigned char c = p_[i_];
                if (c == '"' || c == '\\' || c < 0x20) break;
                high |= c >= 0x80;
                ++i_;
            }
            if (i_ == n_) return error(kEofString);
            unsigned char c = p_[i_];
            out.append(reinterpret_cast<const char*>(p_ + chunk), i_ - chunk);
            ++i_;
            if (c == '"') break;
            if (c != '\\') return error(kControlChar);
            if (!escape(out)) return false;
            chunk = i_;
        }
        if (high && !is_valid_utf8(out)) return error(kInvalidCodePoint);
        return true;
    }

    bool hex4(std::uint32_t& v) {
        if (n_ - i_ < 4) {
            i_ = n_;
            return error(kEofString);
        }
        v = 0;
        bool good = true;
        for (int k = 0; k < 4; ++k) {
            int h = hex_value(p_[i_ + k]);
            if (h < 0) good = false;
            v = (v << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
        }
        i_ += 4;
        return good ? true : error(kInvalidEscape);
    }

    // After the backslash.
    bool escape(std::string& out) {
        if (i_ == n_) return error(kEofString);
        unsigned char c = p_[i_++];
        switch (c) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': break;
            default: return error(kInvalidEscape);
        }
        std::uint32_t n1 = 0;
        if (!hex4(n1)) return false;
        if (n1 >= 0xDC00 && n1 <= 0xDFFF) return lone_surrogate(out, kLoneSurrogate, i_, i_);
        if (n1 < 0xD800 || n1 > 0xDBFF) {
            push_utf8(out, n1);
            return true;
        }
        // A leading surrogate: a trailing one must follow as "\uXXXX".
        const std::size_t after_first = i_;
        if (i_ == n_) return error(kEofString);
        if (p_[i_++] != '\\') return lone_surrogate(out, kEofHexEscape, i_, after_first);
        if (i_ == n_) return error(kEofString);
        if (p_[i_++] != 'u') return lone_surrogate(out, kEofHexEscape, i_, after_first);
        std::uint32_t n2 = 0;
        if (!hex4(n2)) return false;
        if (n2 < 0xDC00 || n2 > 0xDFFF) return lone_surrogate(out, kLoneSurrogate, i_, after_first);
        push_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
        return true;
    }

    // A surrogate escape without its partner. The strict reader stops with `msg` at
    // `report_at`; with values_checked_when_read the escape reads as U+FFFD, the message is
    // kept for the node, and reading goes on at `resume`, the byte after the lone escape (what
    // follows it is read as it stands).
    bool lone_surrogate(std::string& out, const char* msg, std::size_t report_at, std::size_t resume) {
        if (!options_.values_checked_when_read) return fail_at(msg, report_at);
        if (pending_.empty()) pending_ = at(msg, tracked(report_at));
        push_utf8(out, 0xFFFD);
        i_ = resume;
        return true;
    }

    // At the first digit (after a '-' when negative).
    bool number(bool positive, Node& out) {
        const std::size_t text_start = positive ? i_ : i_ - 1;
        if (i_ == n_) return error(kEofValue);
        const std::size_t int_start = i_;
        unsigned char c = p_[i_++];
        bool nonzero = c != '0';
        if (c == '0') {
            if (i_ < n_ && is_digit(p_[i_])) return peek_error(kInvalidNumber);
        } else if (is_digit(c)) {
            while (i_ < n_ && is_digit(p_[i_])) ++i_;
        } else {
            return error(kInvalidNumber);
        }
        const std::size_t int_end = i_;
        bool is_float = false;
        if (i_ < n_ && p_[i_] == '.') {
            ++i_;
            const std::size_t frac_start = i_;
            while (i_ < n_ && is_digit(p_[i_])) {
                nonzero |= p_[i_] != '0';
                ++i_;
            }
            if (i_ == frac_start) return peek_error(i_ < n_ ? kInvalidNumber : kEofValue);
            is_float = true;
        }
        if (i_ < n_ && (p_[i_] == 'e' || p_[i_] == 'E')) {
            ++i_;
            bool positive_exp = true;
            if (i_ < n_ && (p_[i_] == '+' || p_[i_] == '-')) positive_exp = p_[i_++] == '+';
            if (i_ == n_) return error(kEofValue);
            if (!is_digit(p_[i_++])) return error(kInvalidNumber);
            // An exponent beyond 32 bits: infinity is refused where it shows, anything else is 0.
            std::int64_t exp = p_[i_ - 1] - '0';
            while (i_ < n_ && is_digit(p_[i_])) {
                exp = exp * 10 + (p_[i_++] - '0');
                if (exp > 2147483647) {
                    if (nonzero && positive_exp) {
                        if (!unconvertible(kOutOfRange)) return false;
                        while (i_ < n_ && is_digit(p_[i_])) ++i_;
                        out.type = Node::Type::Float;
                        out.f = 0;
                        return true;
                    }
                    while (i_ < n_ && is_digit(p_[i_])) ++i_;
                    out.type = Node::Type::Float;
                    out.f = positive ? 0.0 : -0.0;
                    return true;
                }
            }
            is_float = true;
        }
        if (!is_float) {
            std::uint64_t v = 0;
            bool overflow = false;
            for (std::size_t k = int_start; k < int_end; ++k) {
                unsigned d = p_[k] - '0';
                if (v > (UINT64_MAX - d) / 10) {
                    overflow = true;
                    break;
                }
                v = v * 10 + d;
            }
            if (!overflow) {
                if (positive) {
                    out.type = Node::Type::UInt;
                    out.u = v;
                } else if (v != 0 && v <= (std::uint64_t{1} << 63)) {
                    out.type = Node::Type::Int;
                    out.i = v == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(v);
                } else {
                    out.type = Node::Type::Float;
                    out.f = -static_cast<double>(v);
                }
                return true;
            }
        }
        std::string text(reinterpret_cast<const char*>(p_ + text_start), i_ - text_start);
        double d = c_strtod(text.c_str());
        if (std::isinf(d)) {
            if (!unconvertible(kOutOfRange)) return false;
            d = 0;
        }
        out.type = Node::Type::Float;
        out.f = d;
        return true;
    }

    const unsigned char* p_;
    std::size_t n_;
    std::size_t i_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    std::size_t depth_ = 0;
    std::string error_;
    ParseOptions options_;
    std::string pending_;
};

}  // namespace

Result<Node> parse(std::string_view text, const ParseOptions& options) { return Parser(text, options).run(); }

Json to_json(const Node& n) {
    switch (n.type) {
        case Node::Type::Null: return nullptr;
        case Node::Type::Bool: return n.b;
        case Node::Type::Int: return n.i;
        case Node::Type::UInt: return n.u;
        case Node::Type::Float: return n.f;
        case Node::Type::String: return n.s;
        case Node::Type::Array: {
            Json a = Json::array();
            a.get_ref<Json::array_t&>().reserve(n.items.size());
            for (const auto& e : n.items) a.push_back(to_json(e));
            return a;
        }
        case Node::Type::Object: {
            Json o = Json::object();
            for (const auto& [k, v] : n.members) o[k] = to_json(v);  // the last of repeated keys stays
            return o;
        }
    }
    return nullptr;
}

Result<Json> parse_value(std::string_view text) {
    auto n = parse(text);
    if (!n) return std::move(n).take_error();
    return to_json(*n);
}

std::string unexpected(const Node& n) {
    switch (n.type) {
        case Node::Type::Null: return "null";
        case Node::Type::Bool: return std::string("boolean `") + (n.b ? "true" : "false") + "`";
        case Node::Type::Int: return "integer `" + std::to_string(n.i) + "`";
        case Node::Type::UInt: return "integer `" + std::to_string(n.u) + "`";
        case Node::Type::Float: return "floating point `" + jsontext::format_float(n.f) + "`";
        case Node::Type::String: return "string " + debug_quote(n.s);
        case Node::Type::Array: return "sequence";
        case Node::Type::Object: return "map";
    }
    return "null";
}

}  // namespace pw::jsonr
