// OskerinDlgModule: its construction, the start-up sequence with its guarded steps, the
// keep-alive and the tear-down.
#include <memory>
#include <utility>

#include "ChallengeText.h"
#include "GuardedStep.h"
#include "MessageNumbers.h"
#include "OskerinDlgModule.h"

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

// A preparation that runs its parts on demand; null when there is no memory for it.
std::unique_ptr<CardPreparation> guardedNew(const std::string& databaseRoot) noexcept {
    try {
        return std::make_unique<CardPreparation>(databaseRoot);
    } catch (...) {
        return nullptr;
    }
}
}  // namespace

OskerinDlgModule::OskerinDlgModule(std::optional<std::string> systemDirectory,
                                   std::string databaseRoot)
    : cardModule(std::move(systemDirectory)), databaseRoot_(std::move(databaseRoot)) {}

OskerinDlgModule::~OskerinDlgModule() = default;

OskerinDlgModule::StepResult OskerinDlgModule::prepareCard(
    DialogView& view, std::unique_ptr<CardPreparation> started) {
    // Every attempt starts from the empty state; Retry has no limit, Cancel ends it. The
    // card's side of an attempt is prepared by a CardPreparation: the one already started on
    // a worker for the first attempt, or one that runs each part when its step comes. Either
    // way its outcomes are reported here in the steps' order, between the card module's
    // steps, which run on this thread: a failure of an earlier step is the one reported,
    // whatever the worker met after it.
    for (;;) {
        std::unique_ptr<CardPreparation> preparation = std::move(started);
        StepResult r = kStepStop;
        if (preparation == nullptr) {
            preparation = guardedNew(databaseRoot_);
        }
        if (preparation == nullptr) {
            failure(view, ownerWindow_, message::ReaderListFailed, scard::E_NO_MEMORY);
            break;
        }
        r = findReader(view, *preparation);
        if (r == kStepDone) {
            if (loadMinidriver() == kStepStop) {
                // Whatever the worker has opened meanwhile goes before the message, as
                // nothing was open at this step before.
                preparation->cancel();
                view.showMessage(ownerWindow_, message::NoCardModule, BoxIcon::Warning);
                break;
            }
            preparation->allowTransaction();
            r = openCard(view, *preparation);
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
        preparation.reset();
        releaseCard();
    }
    releaseCard();
    return kStepStop;
}

OskerinDlgModule::StepResult OskerinDlgModule::findReader(DialogView& view,
                                                          CardPreparation& preparation) {
    const CardPreparation::ReaderSearch& search = preparation.readerSearch();
    if (search.listed == scard::E_NO_READERS_AVAILABLE ||
        (search.listed == scard::S_SUCCESS && search.readerCount == 0)) {
        return askRetry(view, ownerWindow_, message::NoReader);
    }
    if (search.listed != scard::S_SUCCESS) {
        return failure(view, ownerWindow_, message::ReaderListFailed, search.listed);
    }
    if (search.chosenReader.empty()) return askRetry(view, ownerWindow_, message::NoCard);
    chosenReader = search.chosenReader;
    return kStepDone;
}

OskerinDlgModule::StepResult OskerinDlgModule::openCard(DialogView& view,
                                                        CardPreparation& preparation) {
    const CardPreparation::Opening& opened = preparation.opening();
    // From here the card is the workflow's, whatever the opening left of it: the tear-down
    // lets it go as it always does.
    icCard = preparation.takeCard();
    switch (opened.failedStep) {
    case CardPreparation::OpenStep::Connect:
        if (opened.error == scard::E_UNKNOWN_CARD) {
            return askRetry(view, ownerWindow_, message::UnusableCard);
        }
        return failure(view, ownerWindow_, message::CardOpenFailed, opened.error);
    case CardPreparation::OpenStep::Registration:
        return askRetry(view, ownerWindow_, message::UnusableCard);
    case CardPreparation::OpenStep::CardName:
        return failure(view, ownerWindow_, message::CardOpenFailed, opened.error);
    case CardPreparation::OpenStep::Transaction:
        return failure(view, ownerWindow_, message::TransactionFailed, opened.error);
    case CardPreparation::OpenStep::Done:
        break;
    }

    const ResultCode e = acquireCardContext();
    if (e == scard::E_UNKNOWN_CARD) return askRetry(view, ownerWindow_, message::UnusableCard);
    if (e != scard::S_SUCCESS) return failure(view, ownerWindow_, message::ContextFailed, e);
    return kStepDone;
}

OskerinDlgModule::StepResult OskerinDlgModule::loadMinidriver() noexcept {
    return guardedStep([&] { cardModule.library().openLibrary(); }) == scard::S_SUCCESS
               ? kStepDone
               : kStepStop;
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
