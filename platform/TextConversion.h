#pragma once
// Conversion between the 8-bit text encoding of the running process (the locale's codeset
// after setlocale(LC_ALL, ""); on Windows the system's ANSI code page for narrowToWide and
// the thread's for wideToNarrow) and UTF-16. On Windows the code page's own rules apply:
// bytes that are not valid and characters it lacks become its default characters.

#include <cstddef>
#include <string>

namespace platform {
// Converts `text` up to its NUL. False when it is absent or not valid in the 8-bit encoding.
// What it converts are names from the card service and the card database (reader and card
// names): on Linux pcsc-lite and the database's directory tree hold them in UTF-8 whatever
// the session's locale, so there they are read as UTF-8, and a card whose name has Japanese
// in it is found in an ASCII or a legacy locale too.
bool narrowToWide(const char* text, std::u16string& out);
// Converts `text` up to its NUL. False when it is absent or cannot be represented.
bool wideToNarrow(const char16_t* text, std::string& out);

// Decodes the character that starts `text` (in the 8-bit encoding, NUL-terminated) into `c`
// and returns how many bytes it takes: 0 at the NUL and for bytes that form no character.
// Allocates nothing and leaves no copy behind, so it may read secrets.
std::size_t decodeNarrowCharacter(const char* text, char32_t& c) noexcept;
}  // namespace platform
