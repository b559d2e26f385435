// The start-up sequence of OskerinDlgModule and its tear-down.
#include <cstring>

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

int OskerinDlgModule::prepareCard(DialogView& view) {
    // Every attempt starts from the empty state; Retry has no limit, Cancel ends it.
    for (;;) {
        StepResult r = findReader(view);
        if (r == kStepDone) {
            if (loadMinidriver() == kStepStop) {
                view.showMessage(ownerWindow, message::NoCardModule, BoxIcon::Warning);
                break;
            }
            r = openCard(view);
            if (r == kStepDone) {
                const ResultCode e = fetchChallenge();
                if (e != scard::S_SUCCESS) {
                    failure(view, ownerWindow, message::ChallengeFailed, e);
                    break;
                }
                startKeepAlive();
                return 0;
            }
        }
        if (r != kStepRetry) break;
        releaseCard();
    }
    releaseCard();
    return 1;
}

OskerinDlgModule::StepResult OskerinDlgModule::findReader(DialogView& view) {
    QV_ResourceManager readers;
    const ResultCode listed = readers.listReaders();
    if (listed == scard::E_NO_READERS_AVAILABLE ||
        (listed == scard::S_SUCCESS && readers.readerCount == 0)) {
        return askRetry(view, ownerWindow, message::NoReader);
    }
    if (listed != scard::S_SUCCESS) {
        return failure(view, ownerWindow, message::ReaderListFailed, listed);
    }

    for (std::uint32_t i = 0; i < readers.readerCount; ++i) {
        const char* name = readers.readerStates[i].szReader;
        // Any failure of the presence test (no card, a mute card, a reader gone meanwhile)
        // only moves on to the next reader.
        if (checkCardInReader(name) != scard::S_SUCCESS) continue;
        chosenReader = name;
        return kStepDone;
    }
    return askRetry(view, ownerWindow, message::NoCard);
}

OskerinDlgModule::StepResult OskerinDlgModule::openCard(DialogView& view) {
    ResultCode e = connectCard();
    if (e == scard::E_UNKNOWN_CARD) return askRetry(view, ownerWindow, message::UnusableCard);
    if (e != scard::S_SUCCESS) return failure(view, ownerWindow, message::CardOpenFailed, e);

    RegAtrCardName registration(databaseRoot_);
    if (!registration.findCardName(icCard.atr(), icCard.atrLen())) {
        return askRetry(view, ownerWindow, message::UnusableCard);
    }
    // The card module gets the registered name; it is set only where the service knows the
    // card under another one.
    const char* found = registration.getFoundName();
    if (icCard.cardName() == nullptr || std::strcmp(found, icCard.cardName()) != 0) {
        e = setRegisteredCardName(found);
        if (e != scard::S_SUCCESS) return failure(view, ownerWindow, message::CardOpenFailed, e);
    }

    e = beginCardTransaction();
    if (e != scard::S_SUCCESS) return failure(view, ownerWindow, message::TransactionFailed, e);

    e = acquireCardContext();
    if (e == scard::E_UNKNOWN_CARD) return askRetry(view, ownerWindow, message::UnusableCard);
    if (e != scard::S_SUCCESS) return failure(view, ownerWindow, message::ContextFailed, e);
    return kStepDone;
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
