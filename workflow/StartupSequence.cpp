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

StepResult askRetry(MessageSink& messages, message::Number number) {
    return messages.askRetryMessage(number) ? OskerinDlgModule::kStepRetry
                                            : OskerinDlgModule::kStepStop;
}

StepResult failure(MessageSink& messages, message::Number number, ResultCode e) {
    messages.showCodeMessage(number, e);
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
    : session_(std::move(systemDirectory)), databaseRoot_(std::move(databaseRoot)) {}

OskerinDlgModule::~OskerinDlgModule() = default;

OskerinDlgModule::StepResult OskerinDlgModule::prepareCard(
    DialogView& view, MessageSink& messages, std::unique_ptr<CardPreparation> started) {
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
            failure(messages, message::ReaderListFailed, scard::E_NO_MEMORY);
            break;
        }
        r = findReader(messages, *preparation);
        if (r == kStepDone) {
            if (loadMinidriver() == kStepStop) {
                // Whatever the worker has opened meanwhile goes before the message, as
                // nothing was open at this step before.
                preparation->cancel();
                messages.showMessage(message::NoCardModule, BoxIcon::Warning);
                break;
            }
            preparation->allowTransaction();
            r = openCard(messages, *preparation);
            if (r == kStepDone) {
                char challengeText[kChallengeTextArea] = {};
                const ResultCode e = fetchChallenge(challengeText);
                if (e != scard::S_SUCCESS) {
                    failure(messages, message::ChallengeFailed, e);
                    break;
                }
                startKeepAlive();
                // The one way the challenge reaches the screen, at the first start-up too.
                view.refreshChallenge(challengeText);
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

OskerinDlgModule::StepResult OskerinDlgModule::findReader(MessageSink& messages,
                                                          CardPreparation& preparation) {
    const CardPreparation::ReaderSearch& search = preparation.readerSearch();
    if (search.listed == scard::E_NO_READERS_AVAILABLE ||
        (search.listed == scard::S_SUCCESS && search.readerCount == 0)) {
        return askRetry(messages, message::NoReader);
    }
    if (search.listed != scard::S_SUCCESS) {
        return failure(messages, message::ReaderListFailed, search.listed);
    }
    if (search.chosenReader.empty()) return askRetry(messages, message::NoCard);
    session_.chosenReader = search.chosenReader;
    return kStepDone;
}

OskerinDlgModule::StepResult OskerinDlgModule::openCard(MessageSink& messages,
                                                        CardPreparation& preparation) {
    const CardPreparation::Opening& opened = preparation.opening();
    // From here the card is the workflow's, whatever the opening left of it: the tear-down
    // lets it go as it always does.
    session_.icCard = preparation.takeCard();
    switch (opened.failedStep) {
    case CardPreparation::OpenStep::Connect:
        if (opened.error == scard::E_UNKNOWN_CARD) {
            return askRetry(messages, message::UnusableCard);
        }
        return failure(messages, message::CardOpenFailed, opened.error);
    case CardPreparation::OpenStep::Registration:
        return askRetry(messages, message::UnusableCard);
    case CardPreparation::OpenStep::CardName:
        return failure(messages, message::CardOpenFailed, opened.error);
    case CardPreparation::OpenStep::Transaction:
        return failure(messages, message::TransactionFailed, opened.error);
    case CardPreparation::OpenStep::Done:
        break;
    }

    const ResultCode e = acquireCardContext();
    if (e == scard::E_UNKNOWN_CARD) return askRetry(messages, message::UnusableCard);
    if (e != scard::S_SUCCESS) return failure(messages, message::ContextFailed, e);
    return kStepDone;
}

OskerinDlgModule::StepResult OskerinDlgModule::loadMinidriver() noexcept {
    return guardedStep([&] { session_.cardModule.library().openLibrary(); }) == scard::S_SUCCESS
               ? kStepDone
               : kStepStop;
}

ResultCode OskerinDlgModule::acquireCardContext() noexcept {
    return guardedStep([&] { session_.cardModule.CardAcquireContext(session_.icCard); });
}

ResultCode OskerinDlgModule::fetchChallenge(char (&text)[kChallengeTextArea]) noexcept {
    // A challenge shorter than 8 bytes leaves the rest of the area zero.
    std::uint8_t challenge[kChallengeBytes] = {};
    ResultCode e = guardedStep([&] { session_.cardModule.CardGetChallenge(challenge); });
    if (e == scard::E_PROTO_MISMATCH) {
        // The card's protocol was unset under the connection by a reset the service made for
        // another client (a program that ended holding the card, such as this one killed
        // during its start-up): the command was refused unsent. Once the protocol is
        // negotiated again the challenge is asked for once more, which changes nothing else
        // on the card.
        e = guardedStep([&] {
            session_.icCard.renegotiateProtocol();
            session_.cardModule.CardGetChallenge(challenge);
        });
    }
    if (e != scard::S_SUCCESS) return e;
    if (!bytesToHex(challenge, text) || !groupByFour(text)) return scard::F_INTERNAL_ERROR;
    return scard::S_SUCCESS;
}

void OskerinDlgModule::startKeepAlive() noexcept {
    // A thread that cannot be created leaves the dialog working without keep-alive.
    quietStep([&] { session_.accessThread.startKeepAlive(&session_.icCard); });
}

void OskerinDlgModule::stopKeepAlive() noexcept {
    quietStep([&] { session_.accessThread.stopKeepAlive(); });
}

void OskerinDlgModule::endCardTransaction() noexcept {
    // The card may already be gone (released by the keep-alive thread, or removed); the
    // tear-down goes on either way.
    quietStep([&] { session_.icCard.endTransaction(true); });
}

void OskerinDlgModule::releaseCard() noexcept {
    // The order matters: the worker must have stopped before anything it uses goes; the
    // context refers to the card, and the card module's code lives in the library.
    stopKeepAlive();
    quietStep([&] { session_.cardModule.CardDeleteContext(); });
    endCardTransaction();
    quietStep([&] { session_.icCard.release(); });
    quietStep([&] { session_.cardModule.library().closeLibrary(); });
}

void OskerinDlgModule::onDestroy() noexcept { releaseCard(); }
