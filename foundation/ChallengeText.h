#pragma once
// Text forms of the challenge and the response: the challenge is shown as four groups of
// four upper-case hexadecimal digits ("0123 4567 89AB CDEF"); the response is typed as 16
// hexadecimal digits of either case with spaces anywhere, in ASCII or in the full-width forms
// an input method types in full-width mode. Plain operations on NUL-terminated 8-bit texts
// (the process's encoding); they allocate nothing and return false on refusal.

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kChallengeBytes = 8;
inline constexpr std::size_t kChallengeTextArea = 100;  // area groupByFour works in
inline constexpr std::size_t kResponseBytes = 8;
inline constexpr std::size_t kResponseTextArea = 201;   // 200 characters and the NUL

// Writes the 16 upper-case digits of 8 bytes and a NUL into `out` (at least 17 bytes).
// False only when an argument is absent.
bool bytesToHex(const std::uint8_t* bytes, char* out);

// Inserts a space after every fourth character of `text`, which lies in an area of 100
// bytes. Refuses (and leaves the text unchanged) when the text is absent, its length is not
// a multiple of 4, or the grouped text with its NUL would not fit in 100 bytes.
bool groupByFour(char* text);

// Deletes every space (0x20, and only that character) from `text` in place.
bool removeSpaces(char* text);

// Converts pairs of hexadecimal digits (either case) to bytes into `out` (at least 8 bytes).
// Refuses an absent argument, an odd length, more than 16 digits and any other character.
bool hexToBytes(const char* text, std::uint8_t* out);

// Rewrites in place the full-width digits and letters of a hexadecimal number (U+FF10 to
// U+FF19, U+FF21 to U+FF26, U+FF41 to U+FF46) and the ideographic space (U+3000) as their
// ASCII forms; every other character stays as it is. The text gets shorter or stays as long;
// the bytes it no longer uses are wiped. Refuses an absent text.
bool foldFullWidthForms(char* text);

// The response rule: `text` (changed in place: full-width forms folded, then its spaces
// deleted) must hold exactly 16 hexadecimal digits once spaces are deleted; their 8 bytes go
// to `response`. An empty text is refused here too, though callers report it as a missing
// entry before asking.
bool parseResponseText(char* text, std::uint8_t* response);
