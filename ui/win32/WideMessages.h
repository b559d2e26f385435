#pragma once
// The numbered texts of the string table in UTF-16, as the Windows front end hands them to
// the system's wide (W) calls: whole in every ANSI code page, where the 8-bit forms of
// Messages.h would turn what the code page lacks into question marks. They are Messages.h's
// UTF-16 texts (messageText, failureMessageText) as WCHAR strings.

#include <cstdint>
#include <string>

#include "MessageNumbers.h"

// Text `number`, or "" when the table has no such text.
std::wstring wideMessage(std::uint32_t number);

// Failure message `failure` formatted with its own place code and `errorValue`, or with the
// place code alone, as formatFailureMessage (Messages.h) does.
std::wstring wideFailureMessage(message::Number failure, std::uint32_t errorValue);
std::wstring wideFailureMessage(message::Number failure);
