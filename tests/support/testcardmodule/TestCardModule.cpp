// The test card module: a real card module for the virtual card, built from the tool's
// interface header. CardAcquireContext is its only export; the table functions send the
// virtual card's APDUs over the record's card handle (see virtual-card-protocol.md).
// Built with TEST_CARD_MODULE_CHALLENGE_BYTES=N it hands back challenge blocks of N bytes:
// as much of the card's 8-byte challenge as fits, then filler bytes A5. A block of 0 bytes is
// what the record's allocation callback gives for 0: none.

#include <cstring>
#include <string>
#include <string.h>  // explicit_bzero

#if defined(_WIN32)
#define explicit_bzero SecureZeroMemory  // the same, Windows' name
#endif

#include "AtrCheck.h"
#include "CardModuleInterface.h"
#include "ModuleExport.h"

namespace {

// Windows' ERROR_REVISION_MISMATCH: a record older than this module supports.
constexpr CM_DWORD kRevisionMismatch = 0x000004C1;
constexpr CM_DWORD kChallengeLength = 8;
#if defined(TEST_CARD_MODULE_CHALLENGE_BYTES)
constexpr CM_DWORD kBlockLength = TEST_CARD_MODULE_CHALLENGE_BYTES;
#else
constexpr CM_DWORD kBlockLength = kChallengeLength;
#endif
constexpr std::size_t kMaxResponse = 258;

// The module's own data for one context, kept in pvVendorSpecific.
struct ModuleContext {
    DWORD protocol;  // SCARD_PROTOCOL_T0 or SCARD_PROTOCOL_T1
};

// A record the module can work with: the card it serves, a context of its own, and the
// callbacks it needs. The card name is read on every call, as a module that checks it would.
CM_DWORD checkRecord(const CARD_DATA* cardData) {
    if (cardData == nullptr || cardData->pfnCspAlloc == nullptr || cardData->pfnCspFree == nullptr) {
        return scard::E_INVALID_PARAMETER;
    }
    if (!testcardmodule::servesAtr(cardData->pbAtr, cardData->cbAtr)) return scard::E_UNKNOWN_CARD;
    if (cardData->pwszCardName != nullptr) {
        std::size_t length = 0;
        while (cardData->pwszCardName[length] != 0) ++length;
        if (length == 0) return scard::E_UNKNOWN_CARD;
    }
    return scard::S_SUCCESS;
}

// Sends one APDU and gives the response data and status word. On T=0 it fetches waiting data
// with GET RESPONSE (61xx) and resends a case-2 command with the length the card asks for
// (6Cxx), as a T=0 card needs.
CM_DWORD exchange(const CARD_DATA* cardData, const std::uint8_t* command, std::size_t commandLength,
                  std::uint8_t* data, std::size_t* dataLength, std::uint16_t* statusWord) {
    const auto* context = static_cast<const ModuleContext*>(cardData->pvVendorSpecific);
    if (context == nullptr) return scard::F_INTERNAL_ERROR;
    const SCARD_IO_REQUEST* pci =
        context->protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;

    std::uint8_t apdu[5 + 255 + 1];
    if (commandLength > sizeof apdu) return scard::E_INVALID_PARAMETER;
    std::memcpy(apdu, command, commandLength);
    std::size_t received = 0;
    CM_DWORD result = scard::S_SUCCESS;
    for (int round = 0; round < 8; ++round) {
        std::uint8_t response[kMaxResponse];
        DWORD responseLength = sizeof response;
        const LONG rv = SCardTransmit(cardData->hScard, pci, apdu, commandLength, nullptr,
                                      response, &responseLength);
        if (rv != SCARD_S_SUCCESS) {
            result = toResultCode(rv);
            break;
        }
        if (responseLength < 2) {
            result = scard::F_INTERNAL_ERROR;
            break;
        }
        const std::size_t bodyLength = responseLength - 2;
        const std::uint8_t sw1 = response[bodyLength];
        const std::uint8_t sw2 = response[bodyLength + 1];
        if (received + bodyLength > *dataLength) {
            result = toResultCode(SCARD_E_INSUFFICIENT_BUFFER);
            break;
        }
        std::memcpy(data + received, response, bodyLength);
        received += bodyLength;
        explicit_bzero(response, sizeof response);
        if (sw1 == 0x61) {  // more data waiting: GET RESPONSE for it
            const std::uint8_t getResponse[] = {0x00, 0xC0, 0x00, 0x00, sw2};
            std::memcpy(apdu, getResponse, sizeof getResponse);
            commandLength = sizeof getResponse;
            continue;
        }
        if (sw1 == 0x6C && commandLength == 5) {  // wrong Le: resend with the card's length
            apdu[4] = sw2;
            continue;
        }
        *statusWord = static_cast<std::uint16_t>((sw1 << 8) | sw2);
        *dataLength = received;
        explicit_bzero(apdu, sizeof apdu);
        return scard::S_SUCCESS;
    }
    if (result == scard::S_SUCCESS) result = scard::F_INTERNAL_ERROR;  // the card kept asking
    explicit_bzero(apdu, sizeof apdu);
    return result;
}

extern "C" {

CM_DWORD CM_API deleteContext(CARD_DATA* cardData) {
    if (cardData == nullptr) return scard::E_INVALID_PARAMETER;
    if (cardData->pvVendorSpecific != nullptr && cardData->pfnCspFree != nullptr) {
        cardData->pfnCspFree(cardData->pvVendorSpecific);
    }
    cardData->pvVendorSpecific = nullptr;
    return scard::S_SUCCESS;
}

CM_DWORD CM_API getChallenge(CARD_DATA* cardData, std::uint8_t** challenge,
                             CM_DWORD* challengeLength) {
    if (challenge == nullptr || challengeLength == nullptr) return scard::E_INVALID_PARAMETER;
    if (const CM_DWORD rv = checkRecord(cardData); rv != scard::S_SUCCESS) return rv;

    const std::uint8_t getChallengeApdu[] = {0x00, 0x84, 0x00, 0x00, kChallengeLength};
    std::uint8_t data[kMaxResponse];
    std::size_t dataLength = sizeof data;
    std::uint16_t sw = 0;
    if (const CM_DWORD rv = exchange(cardData, getChallengeApdu, sizeof getChallengeApdu, data,
                                     &dataLength, &sw);
        rv != scard::S_SUCCESS) {
        return rv;
    }
    if (sw != 0x9000 || dataLength != kChallengeLength) return scard::F_INTERNAL_ERROR;

    auto* block = static_cast<std::uint8_t*>(cardData->pfnCspAlloc(kBlockLength));
    if (block == nullptr && kBlockLength != 0) return scard::E_NO_MEMORY;
    if (block != nullptr) {
        std::memcpy(block, data, kBlockLength < kChallengeLength ? kBlockLength : kChallengeLength);
        if constexpr (kBlockLength > kChallengeLength) {
            std::memset(block + kChallengeLength, 0xA5, kBlockLength - kChallengeLength);
        }
    }
    *challenge = block;
    *challengeLength = kBlockLength;
    return scard::S_SUCCESS;
}

CM_DWORD CM_API unblockPin(CARD_DATA* cardData, const CM_WCHAR* userId,
                           const std::uint8_t* authData, CM_DWORD authDataLength,
                           const std::uint8_t* newPin, CM_DWORD newPinLength, CM_DWORD retryCount,
                           CM_DWORD flags) {
    if (const CM_DWORD rv = checkRecord(cardData); rv != scard::S_SUCCESS) return rv;
    if (userId == nullptr || std::char_traits<CM_WCHAR>::compare(userId, kCardUserUser, 5) != 0) {
        return scard::E_INVALID_PARAMETER;
    }
    if (flags != CARD_AUTHENTICATE_PIN_CHALLENGE_RESPONSE || retryCount != 0 ||
        authData == nullptr || authDataLength != kChallengeLength ||
        (newPin == nullptr && newPinLength != 0)) {
        return scard::E_INVALID_PARAMETER;
    }
    // The new PIN must fit one short APDU beside the response; the card judges the rest.
    if (newPinLength > 255 - kChallengeLength) return scard::E_INVALID_PARAMETER;

    // RESET RETRY COUNTER: response, then the new PIN.
    std::uint8_t apdu[5 + 255];
    const std::size_t lc = kChallengeLength + newPinLength;
    apdu[0] = 0x00;
    apdu[1] = 0x2C;
    apdu[2] = 0x00;
    apdu[3] = 0x81;
    apdu[4] = static_cast<std::uint8_t>(lc);
    std::memcpy(apdu + 5, authData, kChallengeLength);
    if (newPinLength != 0) std::memcpy(apdu + 5 + kChallengeLength, newPin, newPinLength);
    std::uint8_t data[kMaxResponse];
    std::size_t dataLength = sizeof data;
    std::uint16_t sw = 0;
    const CM_DWORD rv = exchange(cardData, apdu, 5 + lc, data, &dataLength, &sw);
    explicit_bzero(apdu, sizeof apdu);
    if (rv != scard::S_SUCCESS) return rv;

    // The card's answer, in the tool's terms.
    switch (sw) {
        case 0x9000:  // PIN set, counters reset
            return scard::S_SUCCESS;
        case 0x6983:  // administrator key blocked
            return scard::W_CHV_BLOCKED;
        case 0x6A80:  // new PIN outside the card's policy
            return scard::E_INVALID_PARAMETER;
        default:
            if ((sw & 0xFFF0) == 0x63C0) return scard::W_WRONG_CHV;  // wrong response, x tries left
            return scard::F_INTERNAL_ERROR;  // 6985 (no challenge) and anything unexpected
    }
}

}  // extern "C"
}  // namespace

// The module's only export.
extern "C" TEST_MODULE_EXPORT CM_DWORD CM_API
CardAcquireContext(CARD_DATA* cardData, CM_DWORD flags) {
    if (cardData == nullptr) return scard::E_INVALID_PARAMETER;
    if (cardData->dwVersion < kCardDataVersion) return kRevisionMismatch;
    if (flags != 0) return scard::E_INVALID_PARAMETER;
    if (const CM_DWORD rv = checkRecord(cardData); rv != scard::S_SUCCESS) return rv;

    // The protocol decides how APDUs travel; the card handle knows it.
    char reader[256];
    DWORD readerLength = sizeof reader;
    DWORD state = 0;
    DWORD protocol = 0;
    std::uint8_t atr[MAX_ATR_SIZE];
    DWORD atrLength = sizeof atr;
    const LONG rv = SCardStatus(cardData->hScard, reader, &readerLength, &state, &protocol, atr,
                                &atrLength);
    if (rv != SCARD_S_SUCCESS) return toResultCode(rv);

    auto* context = static_cast<ModuleContext*>(cardData->pfnCspAlloc(sizeof(ModuleContext)));
    if (context == nullptr) return scard::E_NO_MEMORY;
    context->protocol = protocol;
    cardData->pvVendorSpecific = context;
    cardData->pfnCardDeleteContext = deleteContext;
    cardData->pfnCardGetChallenge = getChallenge;
    cardData->pfnCardUnblockPin = unblockPin;
    return scard::S_SUCCESS;
}
