#include "DynamicLibrary.h"

#include <dlfcn.h>

namespace platform {

void* loadLibrary(const char* path) noexcept { return ::dlopen(path, RTLD_NOW | RTLD_LOCAL); }

void* findLibraryExport(void* library, const char* name) noexcept {
    return ::dlsym(library, name);
}

void freeLibrary(void* library) noexcept { (void)::dlclose(library); }

}  // namespace platform
