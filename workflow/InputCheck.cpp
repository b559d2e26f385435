#include "InputCheck.h"

#include "ChallengeText.h"
#include "MessageNumbers.h"
#include "SecureWipe.h"

namespace {
bool refuse(DialogView& view, OwnerWindow owner, message::Number number, InputField field,
            InputField& focusHint) {
    focusHint = field;
    view.showMessage(owner, number, BoxIcon::Warning);
    return false;
}

// Wipes the parsed response bytes on every way out, exceptions included.
struct WipedBytes {
    std::uint8_t bytes[kResponseBytes] = {};
    ~WipedBytes() { secureWipe(bytes, sizeof bytes); }
};
}  // namespace

bool checkUnblockInput(DialogView& view, OwnerWindow owner, char* responseText,
                       const QV_BinaryBuffer& newPin, const QV_BinaryBuffer& confirmation,
                       QV_BinaryBuffer& response, InputField& focusHint) {
    focusHint = InputField::Response;
    if (responseText == nullptr || responseText[0] == '\0') {
        return refuse(view, owner, message::InputMissing, InputField::Response, focusHint);
    }
    if (newPin.getBinary() == nullptr) {
        return refuse(view, owner, message::InputMissing, InputField::NewPin, focusHint);
    }
    if (confirmation.getBinary() == nullptr) {
        return refuse(view, owner, message::InputMissing, InputField::Confirmation, focusHint);
    }
    WipedBytes parsed;
    if (!parseResponseText(responseText, parsed.bytes)) {
        return refuse(view, owner, message::ResponseMalformed, InputField::Response, focusHint);
    }
    response = QV_BinaryBuffer(parsed.bytes, kResponseBytes);
    if (newPin.compare(confirmation) != 0) {
        return refuse(view, owner, message::PinsDiffer, InputField::NewPin, focusHint);
    }
    return true;
}
