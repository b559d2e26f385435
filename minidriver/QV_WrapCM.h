#pragma once
// The card maker's card module (platform::kCardModuleFileName in the system directory) and
// the guarded calls into it. Each forwarding call first checks that the library is loaded
// (QV_LoadCM::checkLibrary) and, for the table functions, that the record offers the
// function; it returns the module's result unchanged. Table functions are always taken from
// the record passed in.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "CardModuleInterface.h"
#include "PlatformPaths.h"
#include "QV_LoadCM.h"

class QV_WrapCM : public QV_LoadCM {
public:
    // Room for the library path, terminator included (the system's MAX_PATH).
    static constexpr std::size_t kPathCapacity = 260;

    // `systemDirectory` is where the module is loaded from: without one, the platform's
    // system directory (platform::systemDirectory, asked at each getLibraryPath); a test
    // may name another. It must be an absolute path.
    explicit QV_WrapCM(std::optional<std::string> systemDirectory = std::nullopt);
    ~QV_WrapCM() override;

    // The system directory and the module file name joined with exactly one separator;
    // "" when the directory is not absolute (platform::isAbsolutePath: empty or relative), or
    // the path does not fit kPathCapacity.
    const char* getLibraryPath() override;
    // loadLib, then getProcAddress. Throws what they throw; after a failure no library is
    // held. On a loaded object it keeps the library and resolves the entry again.
    void openLibrary() override;
    void closeLibrary() noexcept override;

    // The module's CardAcquireContext. Throws "QV_LoadCM::checkLibrary".
    CM_DWORD CardAcquireContext(CARD_DATA* cardData, CM_DWORD flags);
    // The record's pfnCardDeleteContext. Throws "QV_LoadCM::checkLibrary", or
    // "QV_WrapCM::CardDeleteContext" (SCARD_F_INTERNAL_ERROR) when the record has none.
    CM_DWORD CardDeleteContext(CARD_DATA* cardData);
    // The record's pfnCardGetChallenge. Throws "QV_LoadCM::checkLibrary", or
    // "QV_WrapCM::CardGetChallenge" (SCARD_F_INTERNAL_ERROR) when the record has none.
    CM_DWORD CardGetChallenge(CARD_DATA* cardData, std::uint8_t** challenge,
                              CM_DWORD* challengeLength);
    // The record's pfnCardUnblockPin. Throws "QV_LoadCM::checkLibrary", or
    // "QV_WrapCM::CardUnblockPin" (SCARD_F_INTERNAL_ERROR) when the record has none.
    CM_DWORD CardUnblockPin(CARD_DATA* cardData, const CM_WCHAR* userId,
                            const std::uint8_t* authData, CM_DWORD authDataLength,
                            const std::uint8_t* newPin, CM_DWORD newPinLength,
                            CM_DWORD retryCount, CM_DWORD flags);

private:
    std::optional<std::string> systemDirectory_;
    char path_[kPathCapacity] = {};
};
