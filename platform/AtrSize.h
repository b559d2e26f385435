#pragma once
// The size of the largest ATR (ISO/IEC 7816-3): TS, T0, up to 15 interface bytes, up to 15
// historical bytes and TCK, at most 33 bytes in all. Every ATR area of the tool has this
// size: the card listing's, the card handle's, the card-module record's and the smart card
// database look-up's.

#include <cstdint>

namespace platform {

inline constexpr std::uint32_t kMaxAtrBytes = 33;

}  // namespace platform
