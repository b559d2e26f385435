#pragma once
// What a copy from a chat window, a mail or a web page brings, turned into what typing would
// have given: tabs and line ends become spaces, and so do the non-breaking spaces (U+00A0,
// U+202F, U+2007) and the ideographic space (U+3000); the zero-width spaces and joiners
// (U+200B to U+200D, U+2060, U+FEFF) vanish; the full-width forms of the ASCII characters
// (U+FF01 to U+FF5E) fold to ASCII; the letters a to z become upper case. Every other
// character stays as it is, so that the response rule still refuses what is not 16
// hexadecimal digits and spaces: nothing is picked out of a longer text.
//
// Both forms work in place, allocate nothing and never make the text longer; the units or
// bytes the text gives up are wiped, since the text may be a response.

#include <cstddef>

// A UTF-16 text of `length` units (a toolkit's text buffer). Returns its new length.
// Surrogate pairs and every character outside the rule stay as they are.
std::size_t normalisePastedText(char16_t* text, std::size_t length) noexcept;

// A NUL-terminated text in the process's 8-bit encoding (what a terminal hands a program).
// Bytes that form no character stay as they are. False only when the text is absent.
bool normalisePastedText(char* text) noexcept;
