#pragma once
// Card-name look-up by ATR over the smart card database (SmartCardDatabase.h), with the rule
// and the result form of Windows' SCardListCardsA: a card type matches when its registered
// ATR has the card ATR's length and (card ATR AND mask) equals (registered ATR AND mask),
// byte by byte. Card types are tried in the database's order; one whose "ATR" cannot be read
// is skipped, and one whose "ATRMask" differs in length from its ATR never matches. An
// "ATRMask" that cannot be read counts as absent: the ATR bytes must then be equal. A card
// type whose name is not text (cardTypeNameToWide, SmartCardDatabase.h) is skipped too.
// The names are listed in the database's own form: UTF-8 on Windows, as stored on Linux.
// Only directories in the root are card types (SmartCardDatabase.h).

#include <cstddef>
#include <cstdint>

#include "AtrSize.h"
#include "ResultCodes.h"

namespace platform {

// Length of the ATR at `atr` as its own structure gives it (T0's historical byte count, the
// interface bytes announced by T0 and each TDi, and TCK when a protocol other than T=0 is
// announced). Reads at most kMaxAtrBytes bytes; 0 when the structure runs past them.
std::size_t atrLength(const std::uint8_t* atr);

// Lists the card types of the database under `root` (nullptr: the configured root) that
// match the ATR at `atr` (readable for kMaxAtrBytes bytes; null lists every card type).
// The result is the names, each NUL-terminated, ended by an empty name ("\0\0" when none
// match). `names` null: `*length` is set to the length needed, in characters. Otherwise
// `*length` is the capacity on entry and the length written on exit.
// A root that cannot be opened holds no card types.
// Results: 0; E_INVALID_PARAMETER (no `length`); E_INSUFFICIENT_BUFFER (`*length` is set to
// the length needed); E_INVALID_ATR (the ATR's structure runs past kMaxAtrBytes); E_NO_MEMORY.
ResultCode listCardsByAtr(const char* root, const std::uint8_t* atr, char* names,
                          std::uint32_t* length) noexcept;

}  // namespace platform
