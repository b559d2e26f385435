#pragma once
// Field texts that hold a PIN or a response, on their way into wiped buffers. Their bytes are
// in the locale's code set (LC_CTYPE, set from the session by main): the narrow form is what
// the card module receives as the new PIN. The tool's own texts never take this way
// (TableText.h).

#include <cstddef>

#include <QString>

#include "QV_BinaryBuffer.h"

// The bytes of character `c` in the locale's code set, written to `out`, which has room for
// MB_LEN_MAX bytes; their count, or 0 when the code set has no such character (an accented
// letter in an ASCII locale, a kana in ISO-8859-1) or `c` is NUL or a lone surrogate.
// Allocates nothing and leaves no copy of the character behind.
std::size_t encodeLocalCharacter(char32_t c, char* out) noexcept;

// The text in the locale's code set, encoded straight into a wiped secret block: no
// intermediate copy is made, by this function or by Qt. Empty when one of its characters
// cannot be encoded: the field then counts as not filled in, and the workflow refuses it
// (message 34, the focus on that field). Throws QV_RVException "COskerinDlg::readField" with
// SCARD_E_NO_MEMORY when no block is to be had.
QV_BinaryBuffer secretLocalBytes(const QString& text);
