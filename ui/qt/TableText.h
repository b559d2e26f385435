#pragma once
// The string table's texts as Qt strings: straight from their UTF-16, so that the title, the
// message boxes and what the accessibility bus reads are whole in every locale, an ASCII one
// (C, POSIX, LANG unset) or a legacy 8-bit one included. No text of ours goes through the
// session's narrow code set; only a secret's bytes do, on their way to the card module
// (SecretText.h).

#include <cstdint>

#include <QString>

#include "MessageNumbers.h"

// Text `number` of the table; empty when it has none.
QString tableText(std::uint32_t number);
// Failure message `failure` with its place code and `errorValue`, or with the place code alone.
QString failureText(message::Number failure, std::uint32_t errorValue);
QString failureText(message::Number failure);
