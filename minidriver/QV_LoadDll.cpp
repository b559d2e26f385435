#include "QV_LoadDll.h"

#include "CardModuleInterface.h"
#include "DynamicLibrary.h"
#include "FilePath.h"

QV_LoadDll::~QV_LoadDll() { freeLib(); }

void QV_LoadDll::loadLib() {
    if (module_ != nullptr) return;
    const char* path = getLibraryPath();
    // Only a full path is loaded: a bare name or a relative path would make the loader search
    // (LD_LIBRARY_PATH, the current directory, the library search order on Windows).
    if (path != nullptr && platform::isAbsolutePath(path)) {
        module_ = platform::loadLibrary(path);
    }
    if (module_ == nullptr) throw QV_RVException("QV_LoadDll::loadLib", scard::F_INTERNAL_ERROR);
}

void* QV_LoadDll::getProcAddress() {
    void* address = nullptr;
    if (module_ != nullptr) {
        address = platform::findLibraryExport(module_, kCardAcquireContextExport);
    }
    if (address == nullptr) {
        throw QV_RVException("QV_LoadDll::getProcAddress", scard::F_INTERNAL_ERROR);
    }
    return address;
}

void QV_LoadDll::freeLib() noexcept {
    if (module_ == nullptr) return;
    platform::freeLibrary(module_);
    module_ = nullptr;
}
