#pragma once
// Which cards the test card modules serve: an ATR whose historical bytes begin with "ZRX".

#include <cstdint>

namespace testcardmodule {

// True when the ATR is well formed as far as its historical bytes and they begin with "ZRX".
inline bool servesAtr(const std::uint8_t* atr, std::uint32_t atrLen) {
    if (atr == nullptr || atrLen < 2) return false;
    // TS, then T0: Y1 in the high nibble, the count of historical bytes in the low one.
    const std::uint32_t historicalCount = atr[1] & 0x0F;
    std::uint32_t pos = 2;
    std::uint8_t y = atr[1] >> 4;
    // Each Y nibble says which of TAi, TBi, TCi, TDi follow; TDi carries the next Y.
    while (true) {
        const bool hasTd = (y & 0x8) != 0;
        pos += ((y & 0x1) != 0) + ((y & 0x2) != 0) + ((y & 0x4) != 0);
        if (!hasTd) break;
        if (pos >= atrLen) return false;
        y = atr[pos] >> 4;
        ++pos;
    }
    return historicalCount >= 3 && pos + historicalCount <= atrLen && atr[pos] == 'Z' && atr[pos + 1] == 'R' &&
           atr[pos + 2] == 'X';
}

}  // namespace testcardmodule
