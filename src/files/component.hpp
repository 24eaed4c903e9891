#pragma once
// The critical component DeDor.u.

#include "core/runtime.hpp"
#include "support/http.hpp"
#include "support/result.hpp"
#include "support/task.hpp"

#include <stop_token>
#include <string>

namespace pw::files {

// "Vaded-Iredad/RealmGame/CookedPCConsole/DeDor.u" below a version folder.
inline constexpr const char* kComponentRelPath = "Vaded-Iredad/RealmGame/CookedPCConsole/DeDor.u";

// The update server's published digest of DeDor.u: the first token of its text in lower case,
// empty when the text holds none. A failure after the reply began has a kind that answered()
// (files/records.hpp) tells; `stop` ends the request.
Task<Result<std::string>> fetch_component_digest(http::Client& client, std::string update_server_url,
                                                std::stop_token stop = {});

// Whether the version folder's DeDor.u matches the update server's published digest: true, false
// (no match, or its metadata cannot be read), or an error text. Logs nothing, sends no event.
// The file is read and hashed on the runtime's blocking pool. The client must outlive the task.
Task<Result<bool>> check_tgmod(Runtime& rt, http::Client& client, std::string update_server_url,
                               std::string version_folder);

}  // namespace pw::files
