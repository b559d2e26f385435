// A card module whose CardGetChallenge answers what the fuzzer that loaded it says
// (fuzzChallengeAnswer, defined and exported by that program).
#include "CardModuleInterface.h"

extern "C" CM_DWORD fuzzChallengeAnswer(CARD_DATA* cardData, std::uint8_t** challenge,
                                        CM_DWORD* challengeLength);

namespace {
extern "C" {
CM_DWORD CM_API deleteContext(CARD_DATA*) { return 0; }

CM_DWORD CM_API getChallenge(CARD_DATA* cardData, std::uint8_t** challenge,
                             CM_DWORD* challengeLength) {
    return fuzzChallengeAnswer(cardData, challenge, challengeLength);
}
}  // extern "C"
}  // namespace

extern "C" __attribute__((visibility("default"))) CM_DWORD CM_API
CardAcquireContext(CARD_DATA* cardData, CM_DWORD) {
    cardData->pfnCardDeleteContext = deleteContext;
    cardData->pfnCardGetChallenge = getChallenge;
    return 0;
}
