#pragma once
// Conversion between the 8-bit text encoding of the running process (the locale's codeset
// after setlocale(LC_ALL, ""), the ANSI code page on Windows) and UTF-16.

#include <string>

namespace platform {
// Converts `text` up to its NUL. False when it is absent or not valid in the 8-bit encoding.
bool narrowToWide(const char* text, std::u16string& out);
// Converts `text` up to its NUL. False when it is absent or cannot be represented.
bool wideToNarrow(const char16_t* text, std::string& out);
}  // namespace platform
