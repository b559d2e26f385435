#pragma once
// The help desk's side of the unblock: the response to a card's challenge is the challenge
// enciphered with the card's 24-byte administrator key by three-key triple DES in ECB mode.
// Shared by the helpdesk-response tool, the virtual card and the tests.

#include "ChallengeText.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace helpdesk {

inline constexpr std::size_t kAdminKeyBytes = 24;
inline constexpr std::size_t kCheckValueBytes = 3;

using AdminKey = std::array<std::uint8_t, kAdminKeyBytes>;
using Block = std::array<std::uint8_t, kChallengeBytes>;

// The tool's functions report a refusal as text for a person through an optional
// `std::string* error`; this fills it when the caller asked for it.
inline void setError(std::string* error, std::string message) {
    if (error != nullptr) *error = std::move(message);
}

// Reads hexadecimal text (either case) into `out`, which it fills exactly: white space
// (space, tab, CR, LF) is skipped anywhere; every other character must be a digit and there
// must be exactly 2 * out.size() digits. On refusal `out` is all zeros, so a caller holding
// a key in it keeps no part of it. `error` (when given) receives a message for a person that
// names the place of a bad character, never the character: the text may be a key.
bool parseHexInto(std::string_view text, std::span<std::uint8_t> out, std::string* error = nullptr);

// Reads hexadecimal text (either case) into bytes, ignoring spaces and tabs anywhere. Gives
// nothing for any other character, an odd number of digits, or a count other than `bytes`
// (when `bytes` is not 0). For APDUs and other public data; keys go through parseHexInto.
std::optional<std::basic_string<std::uint8_t>> parseHex(std::string_view text, std::size_t bytes,
                                                        std::string* error = nullptr);

// The administrator key from 48 hexadecimal digits (white space allowed).
std::optional<AdminKey> parseAdminKey(std::string_view text, std::string* error = nullptr);

// The challenge as the dialog shows it and the card holder reads it out or pastes it: the
// text is first made what typing would have given (normalisePastedText: tabs, line ends,
// no-break and zero-width spaces, full-width forms), then the rule the dialog applies to the
// response holds (16 hexadecimal digits of either case, spaces anywhere, nothing else).
// `error` (when given) says in plain words what is wrong.
std::optional<Block> parseChallenge(std::string_view text, std::string* error = nullptr);

// 3DES-ECB(key, challenge) through libcrypto. Gives nothing only when libcrypto fails.
std::optional<Block> computeResponse(const AdminKey& key, const Block& challenge);

// The key's check value as 6 upper-case digits: the first 3 bytes of the key's encipherment
// of a zero block, the customary way to tell keys apart without showing them.
std::string checkValueText(const Block& encipheredZeros);

// "0123 4567 89AB CDEF": 16 upper-case digits in four groups of four.
std::string formatGrouped(const Block& block);

// The same into a caller's area of at least 20 bytes (19 characters and a NUL), for texts
// that must be wiped after use.
void formatGroupedInto(const Block& block, char* out);

// A name as it goes into a log line: letters, digits and "-._/:" stay, every other byte is
// written as %XX, so that a name cannot break the line or fake a field.
std::string logSafe(std::string_view text);

// Text from elsewhere (a token's label, an object's name) as it may go to a terminal: control
// characters (C0, DEL and the C1 range U+0080 to U+009F, among them CSI) and bytes that are
// not UTF-8 become \xNN (\u0080 to \u009F for C1); characters that reorder or hide text
// (bidirectional overrides and isolates, zero-width characters, the byte order mark, line
// and paragraph separators, every other format character) become \uXXXX (\UXXXXXXXX
// beyond U+FFFF); a backslash becomes "\\"; everything else, Japanese included, stays. So a
// label can neither carry a terminal escape sequence nor show other text than it holds.
std::string terminalSafe(std::string_view text);

// Upper-case hexadecimal digits without spaces.
std::string toHex(const std::uint8_t* bytes, std::size_t count);

}  // namespace helpdesk
