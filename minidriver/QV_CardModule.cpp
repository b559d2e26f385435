#include "QV_CardModule.h"

#include <cstdlib>
#include <cstring>

namespace {
// Callbacks offered to the card module.
extern "C" {
void* CM_API cspAlloc(std::size_t size) { return size == 0 ? nullptr : std::malloc(size); }

void* CM_API cspReAlloc(void* block, std::size_t size) { return std::realloc(block, size); }

void CM_API cspFree(void* block) { std::free(block); }  // free(nullptr) does nothing

// No padding and no key agreement are offered: both refuse and touch nothing.
CM_DWORD CM_API cspPadData(void*, CM_DWORD, CM_DWORD*, std::uint8_t**) { return 0xFFFFFFFF; }

CM_DWORD CM_API cspGetDHAgreement(CARD_DATA*, void*, std::uint8_t*, CM_DWORD) {
    return 0xFFFFFFFF;
}
}

bool isAllZero(const CARD_DATA& record) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (std::size_t i = 0; i < sizeof record; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}
}  // namespace

QV_CardModule::QV_CardModule(std::optional<std::string> systemDirectory) : wrapper_(std::move(systemDirectory)) {
    std::memset(&cardData_, 0, sizeof cardData_);  // padding too: "no context" is every byte
}

// The context goes first; the wrapper, a member, frees the library afterwards.
QV_CardModule::~QV_CardModule() { CardDeleteContext(); }

bool QV_CardModule::hasContext() const noexcept { return !isAllZero(cardData_); }

void QV_CardModule::keepCardCopies(const QV_ICCard& card) {
    std::memset(atr_, 0, sizeof atr_);
    const std::uint32_t atrLen =
        card.atrLen() <= platform::kMaxAtrBytes ? card.atrLen() : platform::kMaxAtrBytes;
    std::memcpy(atr_, card.atr(), atrLen);
    if (card.cardNameW() != nullptr) {
        cardNameW_.assign(reinterpret_cast<const CM_WCHAR*>(card.cardNameW()));
    } else {
        cardNameW_.clear();
    }
}

void QV_CardModule::dropCardCopies() noexcept {
    std::memset(atr_, 0, sizeof atr_);
    cardNameW_.clear();
}

void QV_CardModule::CardAcquireContext(const QV_ICCard& card) {
    if (hasContext()) CardDeleteContext();

    try {
        keepCardCopies(card);
        CARD_DATA request;
        std::memset(&request, 0, sizeof request);
        request.dwVersion = kCardDataVersion;
        request.pbAtr = atr_;
        request.cbAtr =
            card.atrLen() <= platform::kMaxAtrBytes ? card.atrLen() : platform::kMaxAtrBytes;
        request.pwszCardName = card.cardNameW() != nullptr ? cardNameW_.data() : nullptr;
        request.pfnCspAlloc = cspAlloc;
        request.pfnCspReAlloc = cspReAlloc;
        request.pfnCspFree = cspFree;
        request.pfnCspPadData = cspPadData;
        request.hSCardCtx = card.hContext();
        request.hScard = card.hCard();
        request.pfnCspGetDHAgreement = cspGetDHAgreement;

        const CM_DWORD result = wrapper_.CardAcquireContext(&request, 0);
        if (result != scard::S_SUCCESS) {
            std::memset(&cardData_, 0, sizeof cardData_);
            throw QV_RVException("QV_CardModule::CardAcquireContext", result);
        }
        std::memcpy(&cardData_, &request, sizeof cardData_);
    } catch (...) {
        CardDeleteContext();  // with the record zero this does nothing
        if (!hasContext()) dropCardCopies();
        throw;
    }
}

void QV_CardModule::checkCM() const {
    if (!hasContext()) throw QV_RVException("QV_CardModule::checkCM", scard::F_INTERNAL_ERROR);
}

void QV_CardModule::CardGetChallenge(std::uint8_t (&challenge)[kChallengeLength]) {
    checkCM();
    std::uint8_t* buffer = nullptr;
    CM_DWORD length = kChallengeLength;
    const CM_DWORD result = wrapper_.CardGetChallenge(&cardData_, &buffer, &length);
    if (result != scard::S_SUCCESS) {
        throw QV_RVException("QV_CardModule::CardGetChallenge", result);
    }
    // Success without a whole challenge (no block, an empty one, fewer than 8 bytes) is no
    // challenge: padded out it would be shown as the card's own, and the help desk's answer
    // to it would cost an administrator-key try. A longer block gives its first 8 bytes.
    const bool whole = buffer != nullptr && length >= kChallengeLength;
    if (whole) std::memcpy(challenge, buffer, kChallengeLength);
    // The challenge is not secret: released without wiping, through the module's own
    // release callback as the interface asks (a short block too).
    if (buffer != nullptr && cardData_.pfnCspFree != nullptr) cardData_.pfnCspFree(buffer);
    if (!whole) throw QV_RVException("QV_CardModule::CardGetChallenge", scard::F_INTERNAL_ERROR);
}

void QV_CardModule::CardUnblockPin(const QV_BinaryBuffer& response, const QV_BinaryBuffer& newPin) {
    checkCM();
    const CM_DWORD pinLength = newPin.getLength();
    const std::uint8_t* pin = newPin.getBinary();
    const CM_DWORD responseLength = response.getLength();
    const std::uint8_t* responseBytes = response.getBinary();
    const CM_DWORD result =
        wrapper_.CardUnblockPin(&cardData_, kCardUserUser, responseBytes, responseLength, pin,
                                pinLength, 0, CARD_AUTHENTICATE_PIN_CHALLENGE_RESPONSE);
    if (result != scard::S_SUCCESS) {
        throw QV_RVException("QV_CardModule::CardUnblockPin", result);
    }
}

void QV_CardModule::CardDeleteContext() noexcept {
    if (!hasContext()) return;
    try {
        wrapper_.CardDeleteContext(&cardData_);  // its result changes nothing: the context goes
        std::memset(&cardData_, 0, sizeof cardData_);
        dropCardCopies();
    } catch (...) {
        // Deleting a context never reports a failure. Without a delete entry (or with the
        // library gone) the record is kept, and with it the copies it points at.
    }
}
