#pragma once
// A shared library opened while the program runs, for a dependency that most runs never need
// (loading it with the program would cost every start its time).

#include "support/result.hpp"

#include <string>

namespace pw::platform {

// Opens the library by its file name (the system's loader searches for it as for the program's
// own libraries), with its symbols resolved at once and offered to libraries loaded after it.
// It stays loaded until the process ends. The error is the loader's text.
Result<void*> open_library(const std::string& name);

// The address of the symbol `name` in an opened library; nullptr when it has none.
void* library_symbol(void* library, const char* name);

}  // namespace pw::platform
