#pragma once
// printf-style formatting of the failure codes into a message text, limited to what the
// string table uses, so that no text can make it read an argument it was not given.

#include <cstdint>
#include <initializer_list>
#include <string>

// Formats `format` with `codes` taken in order. Understood: "%%", and "%d", "%u", "%x",
// "%X" with an optional '0' flag and a width of at most two digits ("%08x" gives eight
// zero-padded lower-case digits). A conversion with no code left, or any other directive,
// is copied as it stands; nothing else is ever read.
std::u16string formatCodes(const char16_t* format, std::initializer_list<std::uint32_t> codes);
