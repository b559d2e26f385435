/*
 * Wraps dlopen, dlsym, dlerror and dlclose; each library handle is the dlopen result passed
 * through unchanged.
 */
#include "DynamicLibrary.h"

#include <dlfcn.h>

namespace platform {

void* loadLibrary(const char* path, LibraryScope scope) noexcept {
    return ::dlopen(path, RTLD_NOW | (scope == LibraryScope::Process ? RTLD_GLOBAL : RTLD_LOCAL));
}

void* findLibraryExport(void* library, const char* name) noexcept {
    return ::dlsym(library, name);
}

std::string libraryError() {
    const char* reason = ::dlerror();
    // dlerror clears its message once read, so a second call with no new failure gives the
    // fallback.
    return reason != nullptr ? reason : "no reason given";
}

void freeLibrary(void* library) noexcept { (void)::dlclose(library); }

}  // namespace platform
