#pragma once
// How a unit test tells the fault card module what to do: the script travels in the ATR
// bytes of the record, so every context can behave differently without any state shared
// between the test and the module but the record itself.
//
//   bytes  0..3   result of CardAcquireContext   (big-endian)
//   bytes  4..7   result of CardGetChallenge
//   bytes  8..11  result of CardUnblockPin
//   bytes 12..15  result of CardDeleteContext
//   byte  16      length of the challenge block (0: 8 bytes); the block holds 1, 2, 3, ...
//   byte  17      table entries left out: bit 0 CardDeleteContext, bit 1 CardGetChallenge,
//                 bit 2 CardUnblockPin; bit 3: CardGetChallenge gives its result without
//                 a block (the length stays as the caller set it); bit 4: it gives a
//                 block that is not null but holds 0 bytes
//
// The module reports each call, with what it was given, to testCardModuleEvent when the
// program that loaded it defines that function (and exports it, e.g. ENABLE_EXPORTS).

#include <cstdint>

#include "ModuleExport.h"

namespace faultmodule {

inline constexpr std::uint32_t kScriptLength = 18;

enum Omit : std::uint8_t {
    kOmitDelete = 1,
    kOmitChallenge = 2,
    kOmitUnblock = 4,
    kOmitChallengeBlock = 8,
    kEmptyChallengeBlock = 16,
};

struct Script {
    std::uint32_t acquireResult = 0;
    std::uint32_t challengeResult = 0;
    std::uint32_t unblockResult = 0;
    std::uint32_t deleteResult = 0;
    std::uint8_t challengeLength = 0;
    std::uint8_t omit = 0;
};

inline void putResult(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

inline std::uint32_t getResult(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
           (std::uint32_t{at[2]} << 8) | std::uint32_t{at[3]};
}

// Writes the script into `atr` (at least kScriptLength bytes) and gives its length.
inline std::uint32_t encode(const Script& script, std::uint8_t* atr) {
    putResult(atr + 0, script.acquireResult);
    putResult(atr + 4, script.challengeResult);
    putResult(atr + 8, script.unblockResult);
    putResult(atr + 12, script.deleteResult);
    atr[16] = script.challengeLength;
    atr[17] = script.omit;
    return kScriptLength;
}

// False when the ATR is too short to hold a script.
inline bool decode(const std::uint8_t* atr, std::uint32_t atrLen, Script& script) {
    if (atr == nullptr || atrLen < kScriptLength) return false;
    script.acquireResult = getResult(atr + 0);
    script.challengeResult = getResult(atr + 4);
    script.unblockResult = getResult(atr + 8);
    script.deleteResult = getResult(atr + 12);
    script.challengeLength = atr[16];
    script.omit = atr[17];
    return true;
}

}  // namespace faultmodule
