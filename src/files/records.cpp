/*
 * Decodes the update server's JSON records and fetches them. The version record goes through a
 * parsed document into VersionInfo. Manifests are streamed by read_manifest, then either copied
 * into owned entries (Manifest) or kept as views into the body (ManifestIndex). Fixed record URLs
 * are built from the update server URL; fetch gathers a streamed body into the response, and
 * fetch_component adds a size bound and turns a failing status into an error. status_line and
 * digest_token make texts for messages and for comparing digests.
 */
#include "files/records.hpp"

#include "files/limits.hpp"
#include "files/component.hpp"
#include "support/json_reader.hpp"
#include "support/json_record.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cctype>
#include <optional>

namespace pw::files {

Result<VersionInfo> parse_version_info(std::string_view body) {
    auto doc = jsonr::parse(body);
    if (!doc) return std::move(doc).take_error();
    VersionInfo v;
    const jsonr::Field fields[] = {jsonr::string_field("latest_version", v.latest_version),
                                   jsonr::string_field("base_url", v.base_url),
                                   jsonr::string_field("manifest_url", v.manifest_url)};
    // The type name is passed for the reader's error texts.
    if (auto st = jsonr::read_object(*doc, fields, "struct VersionInfo"); !st) return std::move(st).take_error();
    return v;
}

namespace {

// Reads a manifest body straight into its entries, without a tree of the document (a tree of a
// manifest of a hundred thousand files costs many times its text). Each entry is handed over
// with views of its texts: into the body, or, for a text written with escapes, into a buffer
// that the next entry reuses.
Status read_manifest(std::string_view body, const std::function<void(const ManifestEntryRef&)>& each) {
    jsonr::Cursor c(body);
    // These buffers are shared by every entry, so a callback that keeps a view written with
    // escapes must copy it before it returns.
    std::string path_buf, hash_buf;
    auto read_entry = [&](jsonr::Cursor& c) -> Status {
        ManifestEntryRef e;
        const jsonr::StreamField fields[] = {
            {"path", [&](jsonr::Cursor& c) { return jsonr::read_string_view(c, e.path, path_buf); }, true},
            {"hash", [&](jsonr::Cursor& c) { return jsonr::read_string_view(c, e.hash, hash_buf); }, true},
            {"size", [&](jsonr::Cursor& c) { return jsonr::read_u64(c, e.size); }, true}};
        // each is called only once the whole entry object has been read, so an entry that fails to
        // read reaches no callback.
        if (auto st = jsonr::read_object(c, fields, "struct ManifestFileEntry"); !st) return st;
        each(e);
        return {};
    };
    auto read_files = [&](jsonr::Cursor& c) { return jsonr::for_each_item(c, "a sequence", read_entry); };
    const jsonr::StreamField fields[] = {{"files", read_files, true}};
    if (auto st = jsonr::read_object(c, fields, "struct Manifest"); !st) return st;
    // The top object must be followed by a successful finish of the cursor; its failure becomes a
    // Decode error with the cursor's message.
    if (!c.finish()) return err(ErrKind::Decode, c.error());
    return {};
}

// The smallest entry, `{"path":"","hash":"","size":0}`, takes 30 bytes of text.
constexpr std::size_t kSmallestEntry = 30;

}  // namespace

Result<Manifest> parse_manifest(std::string_view body) {
    Manifest out;
    // Each view is copied into owned strings, since escaped texts live in buffers that the next
    // entry overwrites.
    auto st = read_manifest(body, [&out](const ManifestEntryRef& e) {
        out.files.push_back({std::string(e.path), std::string(e.hash), e.size});
    });
    if (!st) return std::move(st).take_error();
    return out;
}

Result<ManifestIndex> parse_manifest_index(std::string body) {
    ManifestIndex out;
    out.body = std::move(body);
    // Room for as many entries as the text could hold; pages never written cost nothing.
    out.files.reserve(out.body.size() / kSmallestEntry + 1);
    const char* const begin = out.body.data();
    const char* const end = begin + out.body.size();
    // A view into the body, or an empty view, is kept as it is; a text decoded into a buffer is
    // copied into out.decoded and the view points at that copy.
    auto keep = [&](std::string_view v) {
        if (v.empty() || (v.data() >= begin && v.data() < end)) return v;
        return std::string_view(out.decoded.emplace_back(v));
    };
    auto st = read_manifest(out.body, [&](const ManifestEntryRef& e) {
        out.files.push_back({keep(e.path), keep(e.hash), e.size});
    });
    if (!st) return std::move(st).take_error();
    return out;
}

// The views point into entries, so entries must outlive the result and stay unchanged.
std::vector<ManifestEntryRef> entry_refs(const std::vector<ManifestFileEntry>& entries) {
    std::vector<ManifestEntryRef> out;
    out.reserve(entries.size());
    for (const auto& e : entries) out.push_back({e.path, e.hash, e.size});
    return out;
}

// Any parse failure becomes a Decode error with the fixed kDecodeError text; the parser's own
// message is dropped.
Result<VersionInfo> decode_version_info(const http::Response& resp) {
    auto r = parse_version_info(resp.body);
    if (!r) return err(ErrKind::Decode, kDecodeError);
    return r;
}

Result<Manifest> decode_manifest(const http::Response& resp) {
    auto r = parse_manifest(resp.body);
    if (!r) return err(ErrKind::Decode, kDecodeError);
    return r;
}

Result<ManifestIndex> decode_manifest_index(http::Response&& resp) {
    auto r = parse_manifest_index(std::move(resp.body));
    if (!r) return err(ErrKind::Decode, kDecodeError);
    return r;
}

bool is_http_url(std::string_view url) {
    auto starts = [&](std::string_view p) {
        if (url.size() < p.size()) return false;
        for (std::size_t i = 0; i < p.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != p[i]) return false;
        return true;
    };
    return starts("http://") || starts("https://");
}

std::string version_record_url(std::string_view update_server_url) {
    return std::string(update_server_url) + "/builds/version.json";
}
std::string manifest_record_url(std::string_view update_server_url, std::string_view version) {
    return std::string(update_server_url) + "/builds/manifest-v" + std::string(version) + ".json";
}
std::string component_url(std::string_view update_server_url) {
    return std::string(update_server_url) + "/builds/DeDor.u";
}
std::string component_digest_url(std::string_view update_server_url) {
    return std::string(update_server_url) + "/builds/DeDor.u.blake3";
}

Result<std::string> game_file_url(std::string_view base_url, std::string_view rel) {
    if (!is_http_url(base_url)) return err("builder error");
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    std::string url(base_url);
    url += '/';
    url.append(rel);
    return url;
}

// These kinds mean the server replied (a body that did not decode, a body over the limit, or an
// error status), as against failing to reach it.
bool answered(const Err& e) {
    return e.kind == ErrKind::Decode || e.kind == ErrKind::TooLarge || e.kind == ErrKind::HttpStatus;
}

Task<Result<http::Response>> fetch(http::Client& client, http::Request req,
                                   std::function<bool(const http::Response&)> read_body) {
    // The body and the stream are shared, so the callbacks held by the stream and this coroutine
    // fill and read the same string.
    auto body = std::make_shared<std::string>();
    auto stream = std::make_shared<http::Stream>();
    stream->on_headers = [body, read_body = std::move(read_body)](const http::Response& r) {
        // When read_body declines the headers, on_headers returns false before reserving anything.
        if (read_body && !read_body(r)) return false;
        // Room for the announced length at once (up to a bound), instead of growing by
        // doubling through a manifest of many megabytes.
        if (auto len = r.header("content-length")) {
            constexpr std::uint64_t kReserveAtMost = 64ull << 20;
            std::uint64_t n = 0;
            // The length counts only when it is all digits: "12abc" reserves nothing. The reserve
            // stops at 64 MiB, so an announced 200,000,000 bytes reserves 67,108,864 and the
            // string grows past that as chunks come in.
            auto [p, ec] = std::from_chars(len->data(), len->data() + len->size(), n);
            if (ec == std::errc() && p == len->data() + len->size()) body->reserve(std::min(n, kReserveAtMost));
        }
        return true;
    };
    stream->on_chunk = [body](std::string_view chunk) {
        body->append(chunk);
        return http::Flow::Go;
    };
    auto exchange = client.fetch(std::move(req), stream);
    auto resp = co_await exchange;
    // The gathered body is moved into the response only when the exchange succeeded.
    if (resp) resp->body = std::move(*body);
    co_return std::move(resp);
}

Task<Result<http::Response>> fetch_component(http::Client& client, std::string update_server_url,
                                             std::stop_token stop) {
    http::Request req;
    req.url = component_url(update_server_url);
    req.room = http::Room::UpdateServer;
    req.stop = std::move(stop);
    req.max_body = kMaxComponentBody;
    // The body is read only for a success status, so an error page is not gathered; the status
    // then becomes an error carrying its status line.
    auto resp = co_await fetch(client, std::move(req), [](const http::Response& r) { return r.success(); });
    if (resp && !resp->success()) co_return http::status_error(resp->status, status_line(resp->status));
    co_return std::move(resp);
}

}  // namespace pw::files

namespace pw::files {

namespace {
// Gives null for a code not in this table, and status_line then writes a fixed text in its place.
const char* reason_phrase(long code) {
    switch (code) {
        case 100: return "Continue"; case 101: return "Switching Protocols"; case 102: return "Processing";
        case 200: return "OK"; case 201: return "Created"; case 202: return "Accepted";
        case 203: return "Non Authoritative Information"; case 204: return "No Content"; case 205: return "Reset Content";
        case 206: return "Partial Content"; case 207: return "Multi-Status"; case 208: return "Already Reported";
        case 226: return "IM Used"; case 300: return "Multiple Choices"; case 301: return "Moved Permanently";
        case 302: return "Found"; case 303: return "See Other"; case 304: return "Not Modified"; case 305: return "Use Proxy";
        case 307: return "Temporary Redirect"; case 308: return "Permanent Redirect"; case 400: return "Bad Request";
        case 401: return "Unauthorized"; case 402: return "Payment Required"; case 403: return "Forbidden";
        case 404: return "Not Found"; case 405: return "Method Not Allowed"; case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required"; case 408: return "Request Timeout"; case 409: return "Conflict";
        case 410: return "Gone"; case 411: return "Length Required"; case 412: return "Precondition Failed";
        case 413: return "Payload Too Large"; case 414: return "URI Too Long"; case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable"; case 417: return "Expectation Failed"; case 418: return "I'm a teapot";
        case 421: return "Misdirected Request"; case 422: return "Unprocessable Entity"; case 423: return "Locked";
        case 424: return "Failed Dependency"; case 426: return "Upgrade Required"; case 428: return "Precondition Required";
        case 429: return "Too Many Requests"; case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons"; case 500: return "Internal Server Error";
        case 501: return "Not Implemented"; case 502: return "Bad Gateway"; case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout"; case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates"; case 507: return "Insufficient Storage"; case 508: return "Loop Detected";
        case 510: return "Not Extended"; case 511: return "Network Authentication Required";
        default: return nullptr;
    }
}

// Decodes one UTF-8 sequence at s[i] (the text is already valid UTF-8 from the decoder, but
// a stray byte is taken as one non-space character).
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx
    // is 4, and anything else is one byte. For 0xC3 0xA9: (0x03 << 6) | 0x29 = 0xE9.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // A sequence cut short by the end of the text is taken as one byte.
    if (i + static_cast<std::size_t>(len) > s.size()) len = 1;
    std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    i += static_cast<std::size_t>(len);
    return cp;
}

// The Unicode White_Space characters: tab to carriage return, space, next line, no-break space and
// the wider spaces above them.
bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}
}  // namespace

// The code is padded to three digits: 404 gives "404 Not Found", 7 gives "007 <unknown status
// code>".
std::string status_line(long code) {
    std::string digits = std::to_string(code);
    while (digits.size() < 3) digits.insert(digits.begin(), '0');
    const char* phrase = reason_phrase(code);
    return digits + " " + (phrase ? phrase : "<unknown status code>");
}

// Only ASCII letters are lowered: a token holding any other character can never match a
// digest of hexadecimal digits, whatever its lower-case form.
std::string digest_token(std::string_view text) {
    // Takes the first run of non-space characters: "  ABC123 file" gives "abc123", and a text that
    // is all space or empty gives "".
    std::size_t i = 0, start = std::string_view::npos, end = text.size();
    while (i < text.size()) {
        std::size_t at = i;
        bool space = is_white_space(next_code_point(text, i));
        if (start == std::string_view::npos) {
            if (!space) start = at;
        } else if (space) {
            end = at;
            break;
        }
    }
    if (start == std::string_view::npos) return {};
    std::string tok(text.substr(start, end - start));
    for (char& c : tok)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tok;
}

}  // namespace pw::files
