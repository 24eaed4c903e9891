#pragma once
// Shared by the client's sources: parsed URLs, the error texts and the lane that runs requests.

#include "support/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pw::http::detail {

template <auto F>
struct Deleter {
    template <class T>
    void operator()(T* p) const { F(p); }
};
using EasyPtr = std::unique_ptr<CURL, Deleter<curl_easy_cleanup>>;
using MultiPtr = std::unique_ptr<CURLM, Deleter<curl_multi_cleanup>>;
using SharePtr = std::unique_ptr<CURLSH, Deleter<curl_share_cleanup>>;
using UrlPtr = std::unique_ptr<CURLU, Deleter<curl_url_cleanup>>;
using SlistPtr = std::unique_ptr<curl_slist, Deleter<curl_slist_free_all>>;

inline const std::string kSendError = "error sending request for url (";
inline const std::string kRedirectError = "error following redirect for url (";
inline const std::string kDecodeError = "error decoding response body";
inline const std::string kBuilderError = "builder error";

struct Url {
    UrlPtr h;
    std::string full;    // handed to libcurl (a user name or password kept)
    std::string shown;   // error texts and Response::url (without user name and password)
    std::string scheme;  // lower case
    std::string origin;  // scheme://host:port
    bool web() const { return scheme == "http" || scheme == "https"; }
};

// A URL given as text, as a request's target: anything that cannot be parsed as an absolute URL
// is "builder error", one that parses but names no http or https host "builder error for url
// (...)" with the URL as parsed.
Result<Url> parse_url(std::string_view text);

// The target of a Location header, resolved against the URL that answered; nullopt when it
// cannot be parsed (the reply is then handed over as it is).
std::optional<Url> resolve(const Url& base, std::string_view location);

std::string lowered(std::string_view s);
std::string_view trimmed(std::string_view s, std::string_view ws = " \t\r\n");

}  // namespace pw::http::detail
