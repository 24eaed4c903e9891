/*
 * Opens libraries on demand with dlopen and looks up their symbols with dlsym.
 */
#include "platform/library.hpp"
#include "support/lane_thread.hpp"

#include <dlfcn.h>

namespace pw::platform {

Result<void*> open_library(const std::string& name) {
    refuse_on_lane_thread("open_library");
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        const char* text = ::dlerror();
        // dlerror can return null, so a message naming the library is used instead.
        return err(text ? text : ("cannot load " + name));
    }
    return handle;
}

void* library_symbol(void* library, const char* name) {
    return library ? ::dlsym(library, name) : nullptr;
}

}  // namespace pw::platform
