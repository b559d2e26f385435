#include <windows.h>

#include <string>

#include "TextConversion.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "WCHAR is UTF-16");

namespace platform {
// The card name comes from the service and the registry in the system's ANSI code page.
bool narrowToWide(const char* text, std::u16string& out) {
    if (text == nullptr) return false;
    // -1: up to and including the NUL, which the count includes.
    const int units = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (units <= 0) return false;
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    if (::MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), units) != units) return false;
    out.assign(reinterpret_cast<const char16_t*>(wide.c_str()), wide.size() - 1);
    return true;
}

// The texts shown to the user are in the code page of the thread that shows them.
// Characters the code page lacks become its default character, as everywhere in Windows.
bool wideToNarrow(const char16_t* text, std::string& out) {
    if (text == nullptr) return false;
    const auto* wide = reinterpret_cast<const wchar_t*>(text);
    const int bytes = ::WideCharToMultiByte(CP_THREAD_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return false;
    std::string narrow(static_cast<std::size_t>(bytes), '\0');
    if (::WideCharToMultiByte(CP_THREAD_ACP, 0, wide, -1, narrow.data(), bytes, nullptr, nullptr) !=
        bytes) {
        return false;
    }
    narrow.pop_back();  // the NUL
    out = std::move(narrow);
    return true;
}

// The response field is read in the system's ANSI code page: a double-byte code page (932 for
// Japanese) gives full-width characters as two bytes, UTF-8 (65001) as three.
std::size_t decodeNarrowCharacter(const char* text, char32_t& c) noexcept {
    c = 0;
    if (text == nullptr || *text == '\0') return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    int length = 1;
    if (::GetACP() == CP_UTF8) {
        length = bytes[0] < 0x80 ? 1 : bytes[0] >= 0xF0 ? 4 : bytes[0] >= 0xE0 ? 3 : 2;
    } else if (::IsDBCSLeadByteEx(CP_ACP, bytes[0])) {
        length = 2;
    }
    for (int i = 1; i < length; ++i) {
        if (bytes[i] == 0) return 0;
    }
    WCHAR wide[2] = {};
    const int units = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, length, wide, 2);
    if (units == 1) {
        c = wide[0];
    } else if (units == 2 && IS_HIGH_SURROGATE(wide[0]) && IS_LOW_SURROGATE(wide[1])) {
        c = 0x10000 + ((static_cast<char32_t>(wide[0]) - 0xD800) << 10) + (wide[1] - 0xDC00);
    } else {
        length = 0;
    }
    ::SecureZeroMemory(wide, sizeof wide);
    return static_cast<std::size_t>(length);
}
}  // namespace platform
