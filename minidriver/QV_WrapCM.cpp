#include "QV_WrapCM.h"

#include <cstring>

#include "FilePath.h"
#include "SystemDirectory.h"

QV_WrapCM::QV_WrapCM(std::optional<std::string> systemDirectory)
    : systemDirectory_(std::move(systemDirectory)) {}

// The base destructor frees a library that is still loaded.
QV_WrapCM::~QV_WrapCM() = default;

const char* QV_WrapCM::getLibraryPath() {
    std::memset(path_, 0, sizeof path_);
    const std::string directory = systemDirectory_ ? *systemDirectory_ : platform::systemDirectory();
    // A directory that cannot be had, or is not a full path, gives no path at all.
    if (!platform::isAbsolutePath(directory)) return path_;
    // Exactly one separator: a root such as C:\ or / ends with one already.
    const std::string path = platform::joinPath(directory, platform::kCardModuleFileName);
    // A path that does not fit is no path: a cut one could name another file.
    if (path.size() < sizeof path_) {
        std::memcpy(path_, path.c_str(), path.size() + 1);
    }
    return path_;
}

void QV_WrapCM::openLibrary() {
    loadLib();
    try {
        void* entry = getProcAddress();
        acquireContext_ = reinterpret_cast<PFN_CARD_ACQUIRE_CONTEXT>(entry);
    } catch (...) {
        freeLib();
        acquireContext_ = nullptr;  // nothing may point into the freed library
        throw;
    }
}

void QV_WrapCM::closeLibrary() noexcept {
    freeLib();
    acquireContext_ = nullptr;
}

CM_DWORD QV_WrapCM::CardAcquireContext(CARD_DATA* cardData, CM_DWORD flags) {
    checkLibrary();
    return acquireContext_(cardData, flags);
}

CM_DWORD QV_WrapCM::CardDeleteContext(CARD_DATA* cardData) {
    checkLibrary();
    if (cardData == nullptr || cardData->pfnCardDeleteContext == nullptr) {
        throw QV_RVException("QV_WrapCM::CardDeleteContext", scard::F_INTERNAL_ERROR);
    }
    return cardData->pfnCardDeleteContext(cardData);
}

CM_DWORD QV_WrapCM::CardGetChallenge(CARD_DATA* cardData, std::uint8_t** challenge,
                                     CM_DWORD* challengeLength) {
    checkLibrary();
    if (cardData == nullptr || cardData->pfnCardGetChallenge == nullptr) {
        throw QV_RVException("QV_WrapCM::CardGetChallenge", scard::F_INTERNAL_ERROR);
    }
    return cardData->pfnCardGetChallenge(cardData, challenge, challengeLength);
}

CM_DWORD QV_WrapCM::CardUnblockPin(CARD_DATA* cardData, const CM_WCHAR* userId,
                                   const std::uint8_t* authData, CM_DWORD authDataLength,
                                   const std::uint8_t* newPin, CM_DWORD newPinLength,
                                   CM_DWORD retryCount, CM_DWORD flags) {
    checkLibrary();
    if (cardData == nullptr || cardData->pfnCardUnblockPin == nullptr) {
        throw QV_RVException("QV_WrapCM::CardUnblockPin", scard::F_INTERNAL_ERROR);
    }
    return cardData->pfnCardUnblockPin(cardData, userId, authData, authDataLength, newPin,
                                       newPinLength, retryCount, flags);
}
