/*
 * Wraps LoadLibraryA, GetProcAddress and FreeLibrary, casting the opaque handle to and from
 * HMODULE.
 */
#include <windows.h>

#include "DynamicLibrary.h"

#include <string>

namespace platform {

void* loadLibrary(const char* path, LibraryScope) noexcept {
    return reinterpret_cast<void*>(::LoadLibraryA(path));
}

void* findLibraryExport(void* library, const char* name) noexcept {
    const FARPROC proc = ::GetProcAddress(static_cast<HMODULE>(library), name);
    return reinterpret_cast<void*>(proc);
}

std::string libraryError() {
    // Reads this thread's last error, so it must come before any other call that may overwrite it.
    return "error " + std::to_string(::GetLastError());
}

void freeLibrary(void* library) noexcept { (void)::FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace platform
