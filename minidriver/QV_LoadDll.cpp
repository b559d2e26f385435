#include "QV_LoadDll.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "CardModuleInterface.h"

namespace {
// Only a full path is loaded: a bare name or a relative path would make the loader search
// (LD_LIBRARY_PATH, the current directory, the library search order on Windows).
bool isFullPath(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
#if defined(_WIN32)
    const bool driveRoot = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                           path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    const bool uncPath = path[0] == '\\' && path[1] == '\\';
    return driveRoot || uncPath;
#else
    return path[0] == '/';
#endif
}
}  // namespace

QV_LoadDll::~QV_LoadDll() { freeLib(); }

void QV_LoadDll::loadLib() {
    if (module_ != nullptr) return;
    const char* path = getLibraryPath();
    if (isFullPath(path)) {
#if defined(_WIN32)
        module_ = reinterpret_cast<void*>(::LoadLibraryA(path));
#else
        module_ = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
    }
    if (module_ == nullptr) throw QV_RVException("QV_LoadDll::loadLib", scard::F_INTERNAL_ERROR);
}

void* QV_LoadDll::getProcAddress() {
    void* address = nullptr;
    if (module_ != nullptr) {
#if defined(_WIN32)
        const FARPROC proc =
            ::GetProcAddress(static_cast<HMODULE>(module_), kCardAcquireContextExport);
        address = reinterpret_cast<void*>(proc);
#else
        address = ::dlsym(module_, kCardAcquireContextExport);
#endif
    }
    if (address == nullptr) {
        throw QV_RVException("QV_LoadDll::getProcAddress", scard::F_INTERNAL_ERROR);
    }
    return address;
}

void QV_LoadDll::freeLib() noexcept {
    if (module_ == nullptr) return;
#if defined(_WIN32)
    ::FreeLibrary(static_cast<HMODULE>(module_));
#else
    ::dlclose(module_);  // its result says nothing the caller could act on
#endif
    module_ = nullptr;
}
