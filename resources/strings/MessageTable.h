#pragma once
// The program's string table: numbered texts, stored as UTF-16 as on every platform's
// resources. Messages.h gives them in the process's 8-bit encoding.

#include <cstdint>

// The UTF-16 text of `number` (NUL-terminated, static), or null when the table has none.
const char16_t* findMessageText(std::uint32_t number) noexcept;
