// OskerinDlgModule: its construction, the start-up sequence with its guarded steps, the
// keep-alive and the tear-down.
#include <cstring>
#include <string>
#include <utility>

#include "ChallengeText.h"
#include "GuardedStep.h"
#include "MessageNumbers.h"
#include "OskerinDlgModule.h"
#include "QV_ResourceManager.h"
#include "RegAtrCardName.h"

namespace {
using StepResult = OskerinDlgModule::StepResult;

StepResult askRetry(DialogView& view, OwnerWindow owner, message::Number number) {
    return view.askRetryMessage(owner, number) ? OskerinDlgModule::kStepRetry
                                               : OskerinDlgModule::kStepStop;
}

StepResult failure(DialogView& view, OwnerWindow owner, message::Number number, ResultCode e) {
    view.showCodeMessage(owner, number, e);
    return OskerinDlgModule::kStepStop;
}
}  // namespace

OskerinDlgModule::OskerinDlgModule(std::optional<std::string> systemDirectory,
                                   std::string databaseRoot)
    : cardModule(std::move(systemDirectory)), databaseRoot_(std::move(databaseRoot)) {}

OskerinDlgModule::~OskerinDlgModule() = default;

OskerinDlgModule::StepResult OskerinDlgModule::prepareCard(DialogView& view) {
    // Every attempt starts from the empty state; Retry has no limit, Cancel ends it.
    for (;;) {
        StepResult r = findReader(view);
        if (r == kStepDone) {
            if (loadMinidriver() == kStepStop) {
                view.showMessage(ownerWindow_, message::NoCardModule, BoxIcon::Warning);
                break;
            }
            r = openCard(view);
            if (r == kStepDone) {
                const ResultCode e = fetchChallenge();
                if (e != scard::S_SUCCESS) {
                    failure(view, ownerWindow_, message::ChallengeFailed, e);
                    break;
                }
                startKeepAlive();
                return kStepDone;
            }
        }
        if (r != kStepRetry) break;
        releaseCard();
    }
    releaseCard();
    return kStepStop;
}

OskerinDlgModule::StepResult OskerinDlgModule::findReader(DialogView& view) {
    QV_ResourceManager readers;
    const ResultCode listed = readers.listReaders();
    if (listed == scard::E_NO_READERS_AVAILABLE ||
        (listed == scard::S_SUCCESS && readers.readerCount == 0)) {
        return askRetry(view, ownerWindow_, message::NoReader);
    }
    if (listed != scard::S_SUCCESS) {
        return failure(view, ownerWindow_, message::ReaderListFailed, listed);
    }

    for (std::uint32_t i = 0; i < readers.readerCount; ++i) {
        const char* name = readers.readerStates[i].szReader;
        // Any failure of the presence test (no card, a mute card, a reader gone meanwhile)
        // only moves on to the next reader.
        if (checkCardInReader(name) != scard::S_SUCCESS) continue;
        chosenReader = name;
        return kStepDone;
    }
    return askRetry(view, ownerWindow_, message::NoCard);
}

OskerinDlgModule::StepResult OskerinDlgModule::openCard(DialogView& view) {
    ResultCode e = connectCard();
    if (e == scard::E_UNKNOWN_CARD) return askRetry(view, ownerWindow_, message::UnusableCard);
    if (e != scard::S_SUCCESS) return failure(view, ownerWindow_, message::CardOpenFailed, e);

    RegAtrCardName registration(databaseRoot_);
    if (!registration.findCardName(icCard.atr(), icCard.atrLen())) {
        return askRetry(view, ownerWindow_, message::UnusableCard);
    }
    // The card module gets the registered name; it is set only where the service knows the
    // card under another one. Compared in UTF-16: the service's 8-bit list cannot spell a
    // name that the ANSI code page lacks.
    const std::u16string& found = registration.getFoundNameW();
    if (icCard.cardNameW() == nullptr || found != icCard.cardNameW()) {
        e = setRegisteredCardName(found.c_str());
        if (e != scard::S_SUCCESS) return failure(view, ownerWindow_, message::CardOpenFailed, e);
    }

    e = beginCardTransaction();
    if (e != scard::S_SUCCESS) return failure(view, ownerWindow_, message::TransactionFailed, e);

    e = acquireCardContext();
    if (e == scard::E_UNKNOWN_CARD) return askRetry(view, ownerWindow_, message::UnusableCard);
    if (e != scard::S_SUCCESS) return failure(view, ownerWindow_, message::ContextFailed, e);
    return kStepDone;
}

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

ResultCode OskerinDlgModule::setRegisteredCardName(const char16_t* name) noexcept {
    return guardedStep([&] { icCard.setCardNameW(name); });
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
    return guardedStep([&] { challengeText_ = text; });
}

void OskerinDlgModule::startKeepAlive() noexcept {
    // A thread that cannot be created leaves the dialog working without keep-alive.
    quietStep([&] { accessThread.startKeepAlive(&icCard); });
}

void OskerinDlgModule::stopKeepAlive() noexcept {
    quietStep([&] { accessThread.stopKeepAlive(); });
}

void OskerinDlgModule::endCardTransaction() noexcept {
    // The card may already be gone (released by the keep-alive thread, or removed); the
    // tear-down goes on either way.
    quietStep([&] { icCard.endTransaction(true); });
}

void OskerinDlgModule::releaseCard() noexcept {
    // The order matters: the worker must have stopped before anything it uses goes; the
    // context refers to the card, and the card module's code lives in the library.
    stopKeepAlive();
    quietStep([&] { cardModule.CardDeleteContext(); });
    endCardTransaction();
    quietStep([&] { icCard.release(); });
    quietStep([&] { cardModule.library().closeLibrary(); });
}

void OskerinDlgModule::onDestroy() noexcept { releaseCard(); }
