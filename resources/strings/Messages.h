#pragma once
// The numbered texts of the string table: caption text 1, message bodies 10 and 30 to 48.
// In UTF-16 as the table holds them, for a front end that shows them through a Unicode API
// (whatever the session's code set, which may be ASCII), and in the process's 8-bit encoding
// (the locale's codeset after setlocale(LC_ALL, ""), the ANSI code page on Windows).

#include <cstdint>
#include <string>

#include "MessageNumbers.h"

// Text `number`, or "" when the table has no such text or it cannot be represented in the
// 8-bit encoding.
std::string loadMessage(std::uint32_t number);

// Text `number` used as a format with the codes in the order place code, error value:
// "0x%08x" gives "0x" and eight lower-case hexadecimal digits. A number that the table does
// not hold uses "%d", so the body is the place code in decimal.
std::string formatCodeMessage(std::uint32_t number, std::uint32_t placeCode);
std::string formatCodeMessage(std::uint32_t number, std::uint32_t placeCode,
                              std::uint32_t errorValue);

// Failure message `failure` (40 to 48) formatted with its own place code
// (message::placeCodeOf) and `errorValue`, or with the place code alone: what every box of a
// failure shows.
std::string formatFailureMessage(message::Number failure, std::uint32_t errorValue);
std::string formatFailureMessage(message::Number failure);

// The same texts in UTF-16: nothing of the locale takes part, so they are whole in every one.
// "" when the table has no text `number`.
std::u16string messageText(std::uint32_t number);
std::u16string failureMessageText(message::Number failure, std::uint32_t errorValue);
std::u16string failureMessageText(message::Number failure);
