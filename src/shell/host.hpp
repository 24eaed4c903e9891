#pragma once
// The headless host: the launcher's start-up without a window, answering the dispatcher over
// JSON lines.
//   in:  {"id":1,"cmd":"get_app_version","args":{}}   ("args" absent means {};
//        "bytes":[1,2,3] instead of "args" sends a raw-bytes argument)
//   out: {"id":1,"ok":VALUE} or {"id":1,"err":"TEXT"}, in the order replies finish;
//        {"event":"NAME","payload":VALUE} for events;
//        {"id":null,"err":"..."} for a line that is not JSON or lacks "id" or "cmd".
// At the end of input it waits for every outstanding reply, writes the exit line and returns 0.

#include <iosfwd>

namespace pw::shell {

int run_host(std::istream& in, std::ostream& out);

}  // namespace pw::shell
