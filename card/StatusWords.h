#pragma once
// The status words (SW1 SW2, ISO/IEC 7816-4) the card layer acts on, as one 16-bit value
// with SW1 in the high byte, or SW1 alone where SW2 carries a number.

#include <cstdint>

namespace statusword {
// 9000: the command was carried out.
inline constexpr std::uint16_t kSwSuccess = 0x9000;
// 61xx (T=0 only): xx response bytes are waiting; GET RESPONSE (00 C0 00 00 xx) fetches them.
inline constexpr std::uint8_t kSw1ResponseWaiting = 0x61;
// 6Cxx (T=0 only): wrong Le; xx is the length the card has, so the command is sent again
// with Le = xx.
inline constexpr std::uint8_t kSw1WrongLe = 0x6C;
// Reported when an answer is too short to carry a status word. 6F00 is ISO/IEC 7816-4's
// "no precise diagnosis": never success, never one of the T=0 requests above.
inline constexpr std::uint16_t kSwNone = 0x6F00;
}  // namespace statusword
