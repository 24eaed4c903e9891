// pellwick-host: the launcher without a window, answering commands as JSON lines on standard
// input and output (see shell/host.hpp).
#include "shell/host.hpp"
#include "support/console.hpp"

#include <cstdlib>
#include <iostream>
#include <mutex>

int main() {
    std::ios::sync_with_stdio(false);
    int rc = pw::shell::run_host(std::cin, std::cout);
    // Background tasks may still run and write events; they end with the process. Holding the
    // writers' lock to the end means no line is flushed twice or cut in half.
    std::lock_guard lk(pw::console::stream_mutex());
    std::cout.flush();
    std::_Exit(rc);
}
