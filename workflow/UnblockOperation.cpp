// The unblock and Clear buttons of OskerinDlgModule, with the guarded unblock step.
#include <algorithm>
#include <cstring>

#include "ChallengeText.h"
#include "GuardedStep.h"
#include "InputCheck.h"
#include "MessageNumbers.h"
#include "OskerinDlgModule.h"
#include "QV_RVException.h"
#include "SecureWipe.h"

namespace {
// The response field's text: at most 200 bytes and a NUL, in a secret block (kept out of core
// dumps and swap like the other buffers of the form), wiped on every way out.
struct ResponseTextArea {
    ResponseTextArea() {
        if (block == nullptr) {
            throw QV_RVException("OskerinDlgModule::onUnblockClicked", scard::E_NO_MEMORY);
        }
    }
    ~ResponseTextArea() { releaseSecretBlock(block, kResponseTextArea); }
    ResponseTextArea(const ResponseTextArea&) = delete;
    ResponseTextArea& operator=(const ResponseTextArea&) = delete;
    std::uint8_t* const block = allocateSecretBlock(kResponseTextArea);  // zero-filled
    char* const text = reinterpret_cast<char*>(block);
};

// What became of one press of the unblock button.
enum class UnblockOutcome { Refused, Accepted, Failed };
}  // namespace

OskerinDlgModule::StepResult OskerinDlgModule::checkInput(DialogView& view, char* responseText,
                                                          const QV_BinaryBuffer& newPin,
                                                          const QV_BinaryBuffer& confirmation,
                                                          QV_BinaryBuffer& response) {
    return checkUnblockInput(view, ownerWindow_, responseText, newPin, confirmation, response,
                             focusHint)
               ? kStepDone
               : kStepStop;
}

ResultCode OskerinDlgModule::unblockPin(const QV_BinaryBuffer& response,
                                        const QV_BinaryBuffer& newPin) noexcept {
    return guardedStep([&] { cardModule.CardUnblockPin(response, newPin); });
}

OskerinDlgModule::StepResult OskerinDlgModule::executeUnblock(
    DialogView& view, const QV_BinaryBuffer& response, const QV_BinaryBuffer& newPin) noexcept {
    stopKeepAlive();  // the worker must not use the card while the card module does
    const ResultCode e = unblockPin(response, newPin);
    // From here on the card's answer alone decides what follows. A box that cannot be shown
    // (its text or the window layer failing) must not turn an unblocked PIN into a failure.
    try {
        switch (e) {
            case scard::S_SUCCESS:
                view.showSuccessMessage(ownerWindow_);
                break;
            case scard::E_INVALID_PARAMETER:  // the card refuses the new PIN
                view.showMessage(ownerWindow_, message::PinRefused, BoxIcon::Error);
                break;
            case scard::W_WRONG_CHV:  // wrong response
                view.showMessage(ownerWindow_, message::WrongResponse, BoxIcon::Error);
                break;
            case scard::W_CHV_BLOCKED:  // the administrator key is blocked
                view.showMessage(ownerWindow_, message::AdministratorKeyBlocked, BoxIcon::Error);
                break;
            default:
                view.showCodeMessage(ownerWindow_, message::UnblockFailed, e);
                break;
        }
    } catch (...) {
        // The outcome stands without its box.
    }
    return e == scard::S_SUCCESS ? kStepDone : kStepStop;
}

void OskerinDlgModule::onUnblockClicked(DialogView& view) {
    UnblockOutcome outcome = UnblockOutcome::Failed;
    {
        // Every secret lives in this scope: the response text area and the three buffers,
        // all wiped when it ends, before any further box is shown.
        QV_BinaryBuffer response;
        try {
            ResponseTextArea area;
            const QV_BinaryBuffer typed = view.readField(InputField::Response);
            const std::uint32_t length = std::min<std::uint32_t>(typed.getLength(),
                                                                 kResponseTextArea - 1);
            if (length != 0) std::memcpy(area.text, typed.getBinary(), length);
            const QV_BinaryBuffer newPin = view.readField(InputField::NewPin);
            const QV_BinaryBuffer confirmation = view.readField(InputField::Confirmation);

            if (checkInput(view, area.text, newPin, confirmation, response) != kStepDone) {
                outcome = UnblockOutcome::Refused;
            } else {
                outcome = executeUnblock(view, response, newPin) == kStepDone
                              ? UnblockOutcome::Accepted
                              : UnblockOutcome::Failed;
            }
        } catch (const QV_RVException& e) {
            // Only what runs before the card is reached can throw (executeUnblock does not).
            // A buffer of the form could not be allocated. Nothing reached the card; it is
            // reported as a failed unblock, and the form starts over like after one.
            view.showCodeMessage(ownerWindow_, message::UnblockFailed, e.getReturnValue());
        } catch (...) {
            view.showCodeMessage(ownerWindow_, message::UnblockFailed, scard::F_INTERNAL_ERROR);
        }
    }

    switch (outcome) {
        case UnblockOutcome::Refused:
            // Same challenge, same texts; the card stays ready with the keep-alive running.
            view.focusField(focusHint);
            return;
        case UnblockOutcome::Accepted:
            view.endWithOk();  // the dialog's destroy handling releases the card
            return;
        case UnblockOutcome::Failed:
            restart(view);
            return;
    }
}

void OskerinDlgModule::onClearClicked(DialogView& view) { restart(view); }

void OskerinDlgModule::restart(DialogView& view) {
    releaseCard();
    if (prepareCard(view) != kStepDone) {
        view.endWithCancel();  // the reason has been shown
        return;
    }
    view.refreshChallenge(challengeText_.c_str());
}
