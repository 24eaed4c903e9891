#pragma once
// The critical component DeDor.u.

#include "support/http.hpp"
#include "support/result.hpp"

#include <string>

namespace pw::files {

// "Vaded-Iredad/RealmGame/CookedPCConsole/DeDor.u" below a version folder.
inline constexpr const char* kComponentRelPath = "Vaded-Iredad/RealmGame/CookedPCConsole/DeDor.u";

// Whether the version folder's DeDor.u matches the update server's published digest: true, false
// (no match, or its metadata cannot be read), or an error text. Logs nothing, sends no event.
Result<bool> check_tgmod(http::Client& client, const std::string& version_folder);

// The update server's base URL: the build setting, or PELLWICK_UPDATE_URL when set.
std::string update_server_url();

}  // namespace pw::files
