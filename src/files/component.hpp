#pragma once
// The critical component DeDor.u.

#include "support/http.hpp"
#include "support/result.hpp"

#include <atomic>
#include <string>

namespace pw::files {

// "Vaded-Iredad/RealmGame/CookedPCConsole/DeDor.u" below a version folder.
inline constexpr const char* kComponentRelPath = "Vaded-Iredad/RealmGame/CookedPCConsole/DeDor.u";

// The update server's published digest of DeDor.u: the first token of its text in lower case,
// empty when the text holds none. `answered` tells a reply whose body failed from no reply;
// `cancel`, when given, ends the request once it is set.
Result<std::string> fetch_component_digest(http::Client& client, bool& answered,
                                           const std::atomic<bool>* cancel = nullptr);

// Whether the version folder's DeDor.u matches the update server's published digest: true, false
// (no match, or its metadata cannot be read), or an error text. Logs nothing, sends no event.
Result<bool> check_tgmod(http::Client& client, const std::string& version_folder);

// The update server's base URL: the build setting, or PELLWICK_UPDATE_URL when set.
std::string update_server_url();

}  // namespace pw::files
