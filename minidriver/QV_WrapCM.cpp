#include "QV_WrapCM.h"

#include <cstdio>
#include <cstring>

namespace {
#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

bool isAbsoluteDirectory(const std::string& directory) {
#if defined(_WIN32)
    return directory.size() >= 3 && directory[1] == ':' &&
           (directory[2] == '\\' || directory[2] == '/');
#else
    return !directory.empty() && directory[0] == '/';
#endif
}
}  // namespace

QV_WrapCM::QV_WrapCM(std::string systemDirectory) : systemDirectory_(std::move(systemDirectory)) {}

// The base destructor frees a library that is still loaded.
QV_WrapCM::~QV_WrapCM() = default;

const char* QV_WrapCM::getLibraryPath() {
    std::memset(path_, 0, sizeof path_);
    // A directory that cannot be had, or is not a full path, gives no path at all.
    if (!isAbsoluteDirectory(systemDirectory_) || systemDirectory_.size() >= kPathCapacity) {
        return path_;
    }
    const char* format = systemDirectory_.back() == kSeparator ? "%s%s"
#if defined(_WIN32)
                                                               : "%s\\%s";
#else
                                                               : "%s/%s";
#endif
    const int written = std::snprintf(path_, sizeof path_, format, systemDirectory_.c_str(),
                                      platform::kCardModuleFileName);
    // A path that does not fit is no path: a cut one could name another file.
    if (written < 0 || static_cast<std::size_t>(written) >= sizeof path_) {
        std::memset(path_, 0, sizeof path_);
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
