#include "InputCheck.h"

#include "ChallengeText.h"
#include "SecureWipe.h"

namespace {
int refuse(DialogView& view, OwnerWindow owner, std::uint32_t message, InputField field,
           std::int32_t& focusHint) {
    focusHint = static_cast<std::int32_t>(field);
    view.showMessage(owner, message, BoxIcon::Warning);
    return 1;
}

// Wipes the parsed response bytes on every way out, exceptions included.
struct WipedBytes {
    std::uint8_t bytes[kResponseBytes] = {};
    ~WipedBytes() { secureWipe(bytes, sizeof bytes); }
};
}  // namespace

int checkUnblockInput(DialogView& view, OwnerWindow owner, char* responseText,
                      const QV_BinaryBuffer& newPin, const QV_BinaryBuffer& confirmation,
                      QV_BinaryBuffer& response, std::int32_t& focusHint) {
    focusHint = static_cast<std::int32_t>(InputField::Response);
    if (responseText == nullptr || responseText[0] == '\0') {
        return refuse(view, owner, 34, InputField::Response, focusHint);
    }
    if (newPin.getBinary() == nullptr) return refuse(view, owner, 34, InputField::NewPin, focusHint);
    if (confirmation.getBinary() == nullptr) {
        return refuse(view, owner, 34, InputField::Confirmation, focusHint);
    }
    WipedBytes parsed;
    if (!parseResponseText(responseText, parsed.bytes)) {
        return refuse(view, owner, 35, InputField::Response, focusHint);
    }
    response = QV_BinaryBuffer(parsed.bytes, kResponseBytes);
    if (newPin.compare(confirmation) != 0) {
        return refuse(view, owner, 36, InputField::NewPin, focusHint);
    }
    return 0;
}
