#include <windows.h>

#include "PlatformPaths.h"
#include "SmartCardDatabase.h"

namespace platform {
namespace {
HKEY handle(void* key) { return static_cast<HKEY>(key); }

void* openKey(HKEY parent, const char* path) {
    HKEY key = nullptr;
    if (::RegOpenKeyExA(parent, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
    return key;
}
}  // namespace

SmartCardDbKey::~SmartCardDbKey() { close(); }

bool SmartCardDbKey::openRoot(const char* root) {
    close();
    hkey_ = openKey(HKEY_LOCAL_MACHINE, root != nullptr ? root : kSmartCardDatabaseRoot);
    return hkey_ != nullptr;
}

bool SmartCardDbKey::openCardType(const SmartCardDbKey& parent, const char* name) {
    close();
    if (parent.hkey_ == nullptr || name == nullptr || name[0] == '\0') return false;
    hkey_ = openKey(handle(parent.hkey_), name);
    return hkey_ != nullptr;
}

bool SmartCardDbKey::enumCardType(std::uint32_t index, char* name, std::uint32_t capacity) const {
    if (hkey_ == nullptr || name == nullptr || capacity == 0) return false;
    DWORD length = capacity;
    FILETIME lastWrite{};  // asked for, not used
    return ::RegEnumKeyExA(handle(hkey_), index, name, &length, nullptr, nullptr, nullptr,
                           &lastWrite) == ERROR_SUCCESS;
}

bool SmartCardDbKey::queryValue(const char* valueName, std::uint8_t* data,
                                std::uint32_t* size) const {
    if (hkey_ == nullptr || valueName == nullptr || data == nullptr || size == nullptr) {
        return false;
    }
    // The value's type plays no part: only its bytes and their number count. A value larger
    // than the area fails with ERROR_MORE_DATA.
    DWORD length = *size;
    if (::RegQueryValueExA(handle(hkey_), valueName, nullptr, nullptr, data, &length) !=
        ERROR_SUCCESS) {
        return false;
    }
    *size = length;
    return true;
}

void SmartCardDbKey::close() {
    if (hkey_ != nullptr) ::RegCloseKey(handle(hkey_));
    hkey_ = nullptr;
}

}  // namespace platform
