// The strict JSON reader: a cursor over the bytes, and the tree of Nodes with positions built
// from it.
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
#include <utility>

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
    // The C locale is made once, on first use, and kept for the process; strtod_l then reads '.'
    // as the decimal point whatever locale the process has.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(s, nullptr, c_locale);
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is not a hex digit; hex4 relies on that to notice a bad escape.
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

// Builds the tree of one value from the cursor: every value keeps where it began and ended,
// every object where each key ended.
bool build(Cursor& c, Node& out) {
    // peek() skips whitespace first, so `start` lies past any leading whitespace.
    Cursor::Kind kind;
    if (!c.peek(kind)) return false;
    out.start = c.here();
    bool ok = false;
    switch (kind) {
        case Cursor::Kind::Null:
            out.type = Node::Type::Null;
            ok = c.read_null();
            break;
        case Cursor::Kind::Bool:
            out.type = Node::Type::Bool;
            ok = c.read_bool(out.b);
            break;
        case Cursor::Kind::Number: {
            Number num;
            ok = c.read_number(num);
            out.type = num.type;
            out.i = num.i;
            out.u = num.u;
            out.f = num.f;
            break;
        }
        case Cursor::Kind::String:
            out.type = Node::Type::String;
            ok = c.read_string(out.s);
            break;
        case Cursor::Kind::Array: {
            out.type = Node::Type::Array;
            ok = c.enter_array();
            // next_item sets `more` to false at the closing bracket; the loop stops there or on
            // the first failure, with `ok` telling which.
            for (bool more; ok && (ok = c.next_item(more)) && more;) {
                out.items.emplace_back();
                ok = build(c, out.items.back());
            }
            break;
        }
        case Cursor::Kind::Object: {
            out.type = Node::Type::Object;
            ok = c.enter_object();
            std::string key;
            Pos key_end;
            for (bool more; ok && (ok = c.next_member(more, key, &key_end)) && more;) {
                out.members.emplace_back(std::move(key), Node());
                out.key_end.push_back(key_end);
                // a key that cannot be read makes its member unreadable
                out.members.back().second.unreadable = c.take_unreadable();
                ok = build(c, out.members.back().second);
            }
            break;
        }
    }
    if (!ok) return false;
    // A message already set from the key wins; otherwise the node takes what its own reading left
    // pending, so each message lands on exactly one node.
    if (out.unreadable.empty()) out.unreadable = c.take_unreadable();
    out.end = c.here();
    return true;
}

}  // namespace

// The cursor reads the text in place, so the text must outlive it.
Cursor::Cursor(std::string_view text, const ParseOptions& options)
    : p_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()), options_(options) {}

// --- positions and errors ---

Pos Cursor::here() const { return Pos{line_, i_ - line_start_}; }

// The position after consuming [0, idx), counted from the start (only for the one error).
bool Cursor::fail_at(const char* msg, std::size_t idx) {
    Pos pos;
    std::size_t start = 0;
    for (std::size_t k = 0; k < idx; ++k) {
        if (p_[k] == '\n') {
            ++pos.line;
            start = k + 1;
        }
    }
    pos.column = idx - start;
    error_ = at(msg, pos);
    return false;
}
// About what was consumed so far.
bool Cursor::error_here(const char* msg) { return fail_at(msg, i_); }
// About the byte at i_, looked at but not consumed.
bool Cursor::peek_error(const char* msg) { return fail_at(msg, i_ < n_ ? i_ + 1 : n_); }

// Only space, tab, CR and LF count as whitespace; each LF moves line_ and line_start_, which
// here() reads.
void Cursor::skip_ws() {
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

bool Cursor::peek(Kind& kind) {
    // Classifies the next value by its first byte without consuming it, so the read_* call that
    // follows checks that byte again.
    skip_ws();
    if (i_ == n_) return peek_error(kEofValue);
    switch (p_[i_]) {
        case 'n': kind = Kind::Null; return true;
        case 't':
        case 'f': kind = Kind::Bool; return true;
        case '"': kind = Kind::String; return true;
        case '[': kind = Kind::Array; return true;
        case '{': kind = Kind::Object; return true;
        case '-': kind = Kind::Number; return true;
        default:
            if (is_digit(p_[i_])) {
                kind = Kind::Number;
                return true;
            }
            return peek_error(kExpectedValue);
    }
}

// Each read_* skips whitespace and checks its first byte itself, so it works without peek(). `nul`
// at the end fails with EOF while parsing a value; `nulx` with expected ident, after the x.
bool Cursor::read_null() {
    skip_ws();
    if (i_ == n_) return peek_error(kEofValue);
    if (p_[i_] != 'n') return peek_error(kExpectedValue);
    ++i_;
    return ident("ull");
}

bool Cursor::read_bool(bool& out) {
    skip_ws();
    if (i_ == n_) return peek_error(kEofValue);
    if (p_[i_] != 't' && p_[i_] != 'f') return peek_error(kExpectedValue);
    out = p_[i_++] == 't';
    return ident(out ? "rue" : "alse");
}

bool Cursor::read_number(Number& out) {
    skip_ws();
    if (i_ == n_) return peek_error(kEofValue);
    if (p_[i_] == '-') {
        ++i_;
        return number_body(false, out);
    }
    if (!is_digit(p_[i_])) return peek_error(kExpectedValue);
    return number_body(true, out);
}

bool Cursor::read_string(std::string& out) {
    skip_ws();
    if (i_ == n_) return peek_error(kEofValue);
    if (p_[i_] != '"') return peek_error(kExpectedValue);
    ++i_;
    out.clear();
    return string_body(out);
}

// With no escape the view points into the text itself; otherwise the cursor rewinds to the first
// content byte and decodes into `decoded`, and the view stays valid only while `decoded` is
// unchanged. A control byte or the end of text also takes the slow path, which reports the error
// at its exact place.
bool Cursor::read_string_view(std::string_view& out, std::string& decoded) {
    skip_ws();
    if (i_ == n_) return peek_error(kEofValue);
    if (p_[i_] != '"') return peek_error(kExpectedValue);
    const std::size_t start = ++i_;
    bool high = false;
    while (i_ < n_) {
        unsigned char c = p_[i_];
        if (c == '"' || c == '\\' || c < 0x20) break;
        high |= c >= 0x80;
        ++i_;
    }
    if (i_ < n_ && p_[i_] == '"') {  // nothing to decode
        out = std::string_view(reinterpret_cast<const char*>(p_ + start), i_ - start);
        ++i_;
        // Raw bytes of 0x80 and up are checked as UTF-8 once the whole string is known; the error
        // is placed after the closing quote.
        if (high && !is_valid_utf8(out)) return error_here(kInvalidCodePoint);
        return true;
    }
    i_ = start;
    decoded.clear();
    if (!string_body(decoded)) return false;
    out = decoded;
    return true;
}

// Strings and keys are read into scratch_ and dropped; containers recurse, bounded by the same
// depth check as a full read.
bool Cursor::skip() {
    Kind kind;
    if (!peek(kind)) return false;
    switch (kind) {
        case Kind::Null: return read_null();
        case Kind::Bool: {
            bool b;
            return read_bool(b);
        }
        case Kind::Number: {
            Number num;
            return read_number(num);
        }
        case Kind::String: return read_string(scratch_);
        case Kind::Array:
            if (!enter_array()) return false;
            for (;;) {
                bool more;
                if (!next_item(more)) return false;
                if (!more) return true;
                if (!skip()) return false;
            }
        case Kind::Object:
            if (!enter_object()) return false;
            for (;;) {
                bool more;
                if (!next_member(more, scratch_)) return false;  // keys are dropped too
                if (!more) return true;
                if (!skip()) return false;
            }
    }
    return false;
}

bool Cursor::read_tree(Node& out) { return build(*this, out); }

// Each byte is consumed before it is compared, so a mismatch is reported just after the wrong
// byte.
bool Cursor::ident(const char* rest) {
    for (const char* r = rest; *r; ++r) {
        if (i_ == n_) return error_here(kEofValue);
        if (p_[i_++] != static_cast<unsigned char>(*r)) return error_here(kExpectedIdent);
    }
    return true;
}

// At the opening byte, after skipping whitespace; the depth is checked before it is consumed.
bool Cursor::enter(unsigned char open) {
    skip_ws();
    if (i_ == n_) return peek_error(kEofValue);
    if (p_[i_] != open) return peek_error(kExpectedValue);
    if (first_.size() + 1 > kMaxDepth) return peek_error(kRecursion);
    ++i_;
    first_.push_back(true);
    return true;
}

bool Cursor::enter_object() { return enter('{'); }
bool Cursor::enter_array() { return enter('['); }

// The separator before the next entry, or the closing byte.
bool Cursor::next_entry(unsigned char close, const char* eof_msg, const char* expected_end, bool& more) {
    skip_ws();
    if (i_ == n_) return peek_error(eof_msg);
    if (p_[i_] == close) {
        ++i_;
        first_.pop_back();
        more = false;
        return true;
    }
    if (!first_.back()) {
        if (p_[i_] != ',') return peek_error(expected_end);
        ++i_;
        skip_ws();
        if (i_ == n_) return peek_error(kEofValue);
        if (p_[i_] == close) return peek_error(kTrailingComma);
    }
    first_.back() = false;
    more = true;
    return true;
}

bool Cursor::next_item(bool& more) { return next_entry(']', kEofList, kExpectedListEnd, more); }

bool Cursor::next_member(bool& more, std::string& key, Pos* key_end) {
    if (!next_entry('}', kEofObject, kExpectedObjectEnd, more) || !more) return ok();
    // next_entry has made sure a byte is there, so p_[i_] can be read.
    if (p_[i_] != '"') return peek_error(kKeyMustBeString);
    ++i_;
    key.clear();
    if (!string_body(key)) return false;
    // key_end is just after the key's closing quote, before any whitespace and the colon.
    if (key_end) *key_end = here();
    skip_ws();
    if (i_ == n_) return peek_error(kEofObject);
    if (p_[i_] != ':') return peek_error(kExpectedColon);
    ++i_;
    return true;
}

// Only whitespace may follow the root value.
bool Cursor::finish() {
    skip_ws();
    if (i_ < n_) return peek_error(kTrailingCharacters);
    return true;
}

// After the opening quote; ends after the closing quote.
bool Cursor::string_body(std::string& out) {
    bool high = false;
    std::size_t chunk = i_;
    for (;;) {
        while (i_ < n_) {
            unsigned char c = p_[i_];
            if (c == '"' || c == '\\' || c < 0x20) break;
            high |= c >= 0x80;
            ++i_;
        }
        if (i_ == n_) return error_here(kEofString);
        unsigned char c = p_[i_];
        out.append(reinterpret_cast<const char*>(p_ + chunk), i_ - chunk);
        ++i_;
        if (c == '"') break;
        // Any other stop is a raw byte below 0x20, which a JSON string may not hold.
        if (c != '\\') return error_here(kControlChar);
        if (!escape(out)) return false;
        chunk = i_;
    }
    if (high && !is_valid_utf8(out)) return error_here(kInvalidCodePoint);
    return true;
}

bool Cursor::hex4(std::uint32_t& v) {
    if (n_ - i_ < 4) {
        i_ = n_;
        return error_here(kEofString);
    }
    v = 0;
    bool good = true;
    for (int k = 0; k < 4; ++k) {
        int h = hex_value(p_[i_ + k]);
        if (h < 0) good = false;
        v = (v << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
    }
    i_ += 4;
    return good ? true : error_here(kInvalidEscape);
}

// After the backslash.
bool Cursor::escape(std::string& out) {
    if (i_ == n_) return error_here(kEofString);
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
        default: return error_here(kInvalidEscape);
    }
    std::uint32_t n1 = 0;
    if (!hex4(n1)) return false;
    // A trailing surrogate standing first is reported, or replaced, right after its four digits,
    // where reading also resumes.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return lone_surrogate(out, kLoneSurrogate, i_, i_);
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        push_utf8(out, n1);
        return true;
    }
    // A leading surrogate: a trailing one must follow as "\uXXXX".
    const std::size_t after_first = i_;
    if (i_ == n_) return error_here(kEofString);
    if (p_[i_++] != '\\') return lone_surrogate(out, kEofHexEscape, i_, after_first);
    if (i_ == n_) return error_here(kEofString);
    if (p_[i_++] != 'u') return lone_surrogate(out, kEofHexEscape, i_, after_first);
    std::uint32_t n2 = 0;
    if (!hex4(n2)) return false;
    // When the second escape is not a trailing surrogate, a lenient reader resumes at after_first
    // and decodes that escape again on its own.
    if (n2 < 0xDC00 || n2 > 0xDFFF) return lone_surrogate(out, kLoneSurrogate, i_, after_first);
    push_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
}

// A surrogate escape without its partner. The strict reader stops with `msg` at `report_at`;
// with values_checked_when_read the escape reads as U+FFFD, the message is kept for the value,
// and reading goes on at `resume`, the byte after the lone escape (what follows it is read as it
// stands).
bool Cursor::lone_surrogate(std::string& out, const char* msg, std::size_t report_at, std::size_t resume) {
    if (!options_.values_checked_when_read) return fail_at(msg, report_at);
    // Only the first such message of a value is kept. line_ and line_start_ still fit report_at
    // because a string holds no raw line feed.
    if (pending_.empty()) pending_ = at(msg, Pos{line_, report_at - line_start_});
    push_utf8(out, 0xFFFD);
    i_ = resume;
    return true;
}

// A value that is well-formed but cannot be converted: an error, or with
// values_checked_when_read the first such message of the current string or number, kept for
// its value. Strings and numbers hold no line feed, so the position is exact.
bool Cursor::unconvertible(const char* msg) {
    if (!options_.values_checked_when_read) return error_here(msg);
    if (pending_.empty()) pending_ = at(msg, here());
    return true;
}

// Hands over the pending message and clears it, so the next value starts with none.
std::string Cursor::take_unreadable() { return std::exchange(pending_, std::string()); }

// At the first digit (after a '-' when negative).
bool Cursor::number_body(bool positive, Number& out) {
    // text_start includes the minus sign, so strtod below sees the whole number.
    const std::size_t text_start = positive ? i_ : i_ - 1;
    if (i_ == n_) return error_here(kEofValue);
    const std::size_t int_start = i_;
    unsigned char c = p_[i_++];
    bool nonzero = c != '0';
    if (c == '0') {
        // A leading zero followed by a digit, as in 01, is an invalid number, named after the
        // second digit.
        if (i_ < n_ && is_digit(p_[i_])) return peek_error(kInvalidNumber);
    } else if (is_digit(c)) {
        while (i_ < n_ && is_digit(p_[i_])) ++i_;
    } else {
        // A minus not followed by a digit is refused after the byte that follows it.
        return error_here(kInvalidNumber);
    }
    const std::size_t int_end = i_;
    bool is_float = false;
    if (i_ < n_ && p_[i_] == '.') {
        ++i_;
        const std::size_t frac_start = i_;
        while (i_ < n_ && is_digit(p_[i_])) {
            // `nonzero` records whether any significant digit is not 0; only such a number can
            // become infinite when the exponent is huge.
            nonzero |= p_[i_] != '0';
            ++i_;
        }
        // `1.` at the end of the text is EOF while parsing a value; `1.x` is an invalid number.
        if (i_ == frac_start) return peek_error(i_ < n_ ? kInvalidNumber : kEofValue);
        is_float = true;
    }
    if (i_ < n_ && (p_[i_] == 'e' || p_[i_] == 'E')) {
        ++i_;
        bool positive_exp = true;
        if (i_ < n_ && (p_[i_] == '+' || p_[i_] == '-')) positive_exp = p_[i_++] == '+';
        if (i_ == n_) return error_here(kEofValue);
        if (!is_digit(p_[i_++])) return error_here(kInvalidNumber);
        // An exponent beyond 32 bits: infinity is refused where it shows, anything else is 0.
        std::int64_t exp = p_[i_ - 1] - '0';
        while (i_ < n_ && is_digit(p_[i_])) {
            exp = exp * 10 + (p_[i_++] - '0');
            // Past 2147483647 strtod is not used: a nonzero number with a positive exponent is out
            // of range (0, with the message kept, when lenient); anything else is zero with the
            // sign of the number, so -1e-99999999999 gives -0.0.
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
            // Checks v * 10 + d against UINT64_MAX before computing it; an integer that does not
            // fit, such as 18446744073709551616, is read by strtod as a float instead.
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
    // Only overflow to infinity is refused; a tiny value that strtod rounds toward zero is taken
    // without a message.
    if (std::isinf(d)) {
        if (!unconvertible(kOutOfRange)) return false;
        d = 0;
    }
    out.type = Node::Type::Float;
    out.f = d;
    return true;
}

Result<Node> parse(std::string_view text, const ParseOptions& options) {
    Cursor c(text, options);
    Node root;
    // A value followed by more than whitespace fails with trailing characters; either failure
    // returns the one message the cursor kept.
    if (!build(c, root) || !c.finish()) return err(c.error());
    return root;
}

// Json objects keep their keys sorted, so the member order and all positions of the Node are lost.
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

// Reads with the default ParseOptions and keeps no positions.
Result<Json> parse_value(std::string_view text) {
    auto n = parse(text);
    if (!n) return std::move(n).take_error();
    return to_json(*n);
}

// Uses the same words as jsontext::unexpected on a Json, so a message reads alike whichever form
// the value was checked in.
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
