#pragma once
// Loading a dynamic library, finding an export in it and freeing it: dlopen, dlsym and
// dlclose on Linux, LoadLibraryA, GetProcAddress and FreeLibrary on Windows. A library is
// held through an opaque handle (the dlopen handle, an HMODULE on Windows).
//
// The path is handed to the system's loader as it is: a bare name or a relative path makes
// the loader search for the file (LD_LIBRARY_PATH, the current directory, the library search
// order on Windows). Callers that must not search pass only an absolute path (FilePath.h).

#include <string>

namespace platform {

// Whose symbols a loaded library's exports resolve (Linux; Windows has no such choice).
enum class LibraryScope {
    Own,      // RTLD_LOCAL: nothing loaded later (a card module)
    Process,  // RTLD_GLOBAL: like the program's own libraries (the front end with its toolkit)
};

// Loads the library at `path` with every symbol resolved now (on Linux: RTLD_NOW, and
// `scope`). Null when it cannot be loaded.
void* loadLibrary(const char* path, LibraryScope scope = LibraryScope::Own) noexcept;

// The address of the export `name` of a library from loadLibrary, or null when it has none.
void* findLibraryExport(void* library, const char* name) noexcept;

// Why the last loadLibrary or findLibraryExport of this thread failed, as the system says it
// (dlerror on Linux: the file and the reason; the error number on Windows).
std::string libraryError();

// Frees a library from loadLibrary. Its result says nothing a caller could act on, so it
// has none.
void freeLibrary(void* library) noexcept;

}  // namespace platform
