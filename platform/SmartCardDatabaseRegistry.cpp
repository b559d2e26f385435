#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "PlatformPaths.h"
#include "SmartCardDatabase.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "WCHAR is UTF-16");

namespace platform {
namespace {
HKEY handle(void* key) { return static_cast<HKEY>(key); }

// UTF-8 (the form of names here) into UTF-16; false for bytes that are not UTF-8.
bool fromUtf8(const char* text, std::wstring& out) {
    if (text == nullptr) return false;
    const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (units <= 0) return false;
    out.assign(static_cast<std::size_t>(units), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out.data(), units) !=
        units) {
        return false;
    }
    out.pop_back();  // the NUL
    return true;
}

// `units` UTF-16 units into `out` as UTF-8 with its NUL; false when it does not fit in
// `capacity` bytes or is not valid UTF-16.
bool toUtf8(const wchar_t* text, int units, char* out, std::uint32_t capacity) {
    if (units == 0) {
        if (capacity == 0) return false;
        out[0] = '\0';
        return true;
    }
    const int bytes = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, nullptr,
                                            0, nullptr, nullptr);
    if (bytes <= 0 || static_cast<std::uint32_t>(bytes) >= capacity) return false;
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, out, bytes, nullptr,
                              nullptr) != bytes) {
        return false;
    }
    out[bytes] = '\0';
    return true;
}

void* openKey(HKEY parent, const char* path) {
    std::wstring widePath;
    if (!fromUtf8(path, widePath)) return nullptr;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(parent, widePath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return nullptr;
    }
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
    // A key name has at most 255 UTF-16 units.
    wchar_t wide[256] = {};
    DWORD length = 256;
    FILETIME lastWrite{};  // asked for, not used
    if (::RegEnumKeyExW(handle(hkey_), index, wide, &length, nullptr, nullptr, nullptr,
                        &lastWrite) != ERROR_SUCCESS) {
        return false;
    }
    return toUtf8(wide, static_cast<int>(length), name, capacity);
}

bool SmartCardDbKey::queryValue(const char* valueName, std::uint8_t* data,
                                std::uint32_t* size) const {
    std::wstring wideName;
    if (hkey_ == nullptr || data == nullptr || size == nullptr || !fromUtf8(valueName, wideName)) {
        return false;
    }
    // The value's type plays no part: only its bytes and their number count. A value larger
    // than the area fails with ERROR_MORE_DATA.
    DWORD length = *size;
    if (::RegQueryValueExW(handle(hkey_), wideName.c_str(), nullptr, nullptr, data, &length) !=
        ERROR_SUCCESS) {
        return false;
    }
    *size = length;
    return true;
}

bool SmartCardDbKey::queryText(const char* valueName, char* text, std::uint32_t capacity) const {
    if (text == nullptr || capacity == 0) return false;
    std::memset(text, 0, capacity);
    // The stored UTF-16 text (REG_SZ) up to its first NUL, at most capacity - 1 units of it.
    std::wstring wide(capacity, L'\0');
    std::uint32_t size = (capacity - 1) * static_cast<std::uint32_t>(sizeof(wchar_t));
    if (!queryValue(valueName, reinterpret_cast<std::uint8_t*>(wide.data()), &size)) return false;
    return toUtf8(wide.c_str(), static_cast<int>(std::wcslen(wide.c_str())), text, capacity);
}

void SmartCardDbKey::close() {
    if (hkey_ != nullptr) ::RegCloseKey(handle(hkey_));
    hkey_ = nullptr;
}

bool cardTypeNameToWide(const char* name, std::u16string& out) {
    std::wstring wide;
    if (!fromUtf8(name, wide)) return false;
    out.assign(reinterpret_cast<const char16_t*>(wide.c_str()), wide.size());
    return true;
}

}  // namespace platform
