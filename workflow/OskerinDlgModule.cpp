#include "OskerinDlgModule.h"

#include <utility>

#include "ChallengeText.h"
#include "GuardedStep.h"

OskerinDlgModule::OskerinDlgModule(std::optional<std::string> systemDirectory,
                                   std::string databaseRoot)
    : cardModule(std::move(systemDirectory)), databaseRoot_(std::move(databaseRoot)) {}

OskerinDlgModule::~OskerinDlgModule() = default;

OskerinDlgModule::StepResult OskerinDlgModule::loadMinidriver() noexcept {
    return guardedStep([&] { cardModule.library().openLibrary(); }) == scard::S_SUCCESS
               ? kStepDone
               : kStepStop;
}

ResultCode OskerinDlgModule::connectCard() noexcept {
    return guardedStep([&] { icCard.connect(chosenReader.c_str()); });
}

ResultCode OskerinDlgModule::setRegisteredCardName(const char* name) noexcept {
    return guardedStep([&] { icCard.setCardName(name); });
}

ResultCode OskerinDlgModule::beginCardTransaction() noexcept {
    return guardedStep([&] { icCard.beginTransaction(); });
}

ResultCode OskerinDlgModule::acquireCardContext() noexcept {
    return guardedStep([&] { cardModule.CardAcquireContext(icCard); });
}

ResultCode OskerinDlgModule::fetchChallenge() noexcept {
    // A challenge shorter than 8 bytes leaves the rest of the area zero.
    std::uint8_t challenge[kChallengeBytes] = {};
    char text[kChallengeTextArea] = {};
    const ResultCode e = guardedStep([&] { cardModule.CardGetChallenge(challenge); });
    if (e != scard::S_SUCCESS) return e;
    if (!bytesToHex(challenge, text) || !groupByFour(text)) return scard::F_INTERNAL_ERROR;
    return guardedStep([&] { challengeText = text; });
}

void OskerinDlgModule::endCardTransaction() noexcept {
    // The card may already be gone (released by the keep-alive thread, or removed); the
    // tear-down goes on either way.
    quietStep([&] { icCard.endTransaction(true); });
}

void OskerinDlgModule::startKeepAlive() noexcept {
    // A thread that cannot be created leaves the dialog working without keep-alive.
    quietStep([&] { accessThread.startKeepAlive(&icCard); });
}

void OskerinDlgModule::stopKeepAlive() noexcept {
    quietStep([&] { accessThread.stopKeepAlive(); });
}

ResultCode OskerinDlgModule::unblockPin(const QV_BinaryBuffer& response,
                                        const QV_BinaryBuffer& newPin) noexcept {
    return guardedStep([&] { cardModule.CardUnblockPin(response, newPin); });
}
