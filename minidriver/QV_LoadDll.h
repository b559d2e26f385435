#pragma once
// A loader of one dynamic library, loaded by its full path, and of its card-module entry.
// Failures throw QV_RVException ("QV_LoadDll::<method>", SCARD_F_INTERNAL_ERROR).

#include "QV_RVException.h"

class QV_LoadDll {
public:
    QV_LoadDll() = default;
    QV_LoadDll(const QV_LoadDll&) = delete;
    QV_LoadDll& operator=(const QV_LoadDll&) = delete;
    // Frees a library that is still loaded.
    virtual ~QV_LoadDll();

    // Passes when the library and its entry are loaded; throws otherwise.
    virtual void checkLibrary() = 0;
    // The library's full path, or "" when it cannot be made. Valid until the next call.
    virtual const char* getLibraryPath() = 0;
    // Loads the library and resolves its entry; afterwards both are held, or neither.
    virtual void openLibrary() = 0;
    // Frees the library if one is held and forgets the entry. Never fails.
    virtual void closeLibrary() noexcept = 0;

    // Loads the library named by getLibraryPath unless one is held already. A path that is
    // not absolute (platform::isAbsolutePath) is never loaded: the loader would search for
    // it. Throws "QV_LoadDll::loadLib" when nothing could be loaded.
    void loadLib();
    // The address of the export "CardAcquireContext". Throws "QV_LoadDll::getProcAddress"
    // when no library is held or it has no such export.
    void* getProcAddress();

    bool isLoaded() const noexcept { return module_ != nullptr; }

protected:
    // Frees the held library, if any, and clears the handle.
    void freeLib() noexcept;

private:
    void* module_ = nullptr;  // platform::loadLibrary's handle; null while unloaded
};
