// pellwick: the launcher with its window.
#include "platform/window.hpp"

#include <cstdlib>

int main(int argc, char** argv) {
    int rc = pw::platform::run_window(argc, argv);
    // Tasks still running on the runtime end with the process.
    std::_Exit(rc);
}
