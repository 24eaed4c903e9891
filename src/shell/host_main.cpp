// pellwick-host: the launcher without a window, answering commands as JSON lines on standard
// input and output (see shell/host.hpp).
#include "shell/host.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

int main() {
    std::ios::sync_with_stdio(false);
    int rc = pw::shell::run_host(std::cin, std::cout);
    std::cout.flush();
    // Background tasks may still run; they end with the process.
    std::_Exit(rc);
}
