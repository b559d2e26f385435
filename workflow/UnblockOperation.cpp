// The unblock and Clear buttons of OskerinDlgModule, with the guarded unblock step.
#include <algorithm>
#include <cstring>
#include <optional>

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

ResultCode OskerinDlgModule::unblockPin(const QV_BinaryBuffer& response,
                                        const QV_BinaryBuffer& newPin) noexcept {
    return guardedStep([&] { session_.cardModule.CardUnblockPin(response, newPin); });
}

OskerinDlgModule::StepResult OskerinDlgModule::executeUnblock(
    MessageSink& messages, const QV_BinaryBuffer& response,
    const QV_BinaryBuffer& newPin) noexcept {
    stopKeepAlive();  // the worker must not use the card while the card module does
    const ResultCode e = unblockPin(response, newPin);
    // From here on the card's answer alone decides what follows. A box that cannot be shown
    // (its text or the window layer failing) must not turn an unblocked PIN into a failure.
    try {
        switch (e) {
            case scard::S_SUCCESS:
                messages.showSuccessMessage();
                break;
            case scard::E_INVALID_PARAMETER:  // the card refuses the new PIN
                messages.showMessage(message::PinRefused, BoxIcon::Error);
                break;
            case scard::W_WRONG_CHV:  // wrong response
                messages.showMessage(message::WrongResponse, BoxIcon::Error);
                break;
            case scard::W_CHV_BLOCKED:  // the administrator key is blocked
                messages.showMessage(message::AdministratorKeyBlocked, BoxIcon::Error);
                break;
            default:
                messages.showCodeMessage(message::UnblockFailed, e);
                break;
        }
    } catch (...) {
        // The outcome stands without its box.
    }
    return e == scard::S_SUCCESS ? kStepDone : kStepStop;
}

void OskerinDlgModule::onUnblockClicked(DialogView& view, MessageSink& messages) {
    UnblockOutcome outcome = UnblockOutcome::Failed;
    InputField focus = InputField::Response;  // after a refused input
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

            const std::optional<InputRefusal> refusal =
                checkUnblockInput(area.text, newPin, confirmation, response);
            if (refusal) {
                messages.showMessage(refusal->message, BoxIcon::Warning);
                focus = refusal->focus;
                outcome = UnblockOutcome::Refused;
            } else {
                outcome = executeUnblock(messages, response, newPin) == kStepDone
                              ? UnblockOutcome::Accepted
                              : UnblockOutcome::Failed;
            }
        } catch (const QV_RVException& e) {
            // Only what runs before the card is reached can throw (executeUnblock does not).
            // A buffer of the form could not be allocated. Nothing reached the card; it is
            // reported as a failed unblock, and the form starts over like after one.
            messages.showCodeMessage(message::UnblockFailed, e.getReturnValue());
        } catch (...) {
            messages.showCodeMessage(message::UnblockFailed, scard::F_INTERNAL_ERROR);
        }
    }

    switch (outcome) {
        case UnblockOutcome::Refused:
            // Same challenge, same texts; the card stays ready with the keep-alive running.
            view.focusField(focus);
            return;
        case UnblockOutcome::Accepted:
            view.endWithOk();  // the dialog's destroy handling releases the card
            return;
        case UnblockOutcome::Failed:
            restart(view, messages);
            return;
    }
}

void OskerinDlgModule::onClearClicked(DialogView& view, MessageSink& messages) {
    restart(view, messages);
}

void OskerinDlgModule::restart(DialogView& view, MessageSink& messages) {
    releaseCard();
    // A start-up that succeeds has shown its challenge.
    if (prepareCard(view, messages) != kStepDone) {
        view.endWithCancel();  // the reason has been shown
    }
}
