/*
 * Checks the unblock entries in field order: all three are present, the response parses, and the
 * PINs match. The first refusal names its message and the field to focus.
 */
#include "InputCheck.h"

#include "ChallengeText.h"
#include "SecureWipe.h"

namespace {
// Wipes the parsed response bytes on every way out, exceptions included.
struct WipedBytes {
    std::uint8_t bytes[kResponseBytes] = {};
    ~WipedBytes() { secureWipe(bytes, sizeof bytes); }
};
}  // namespace

std::optional<InputRefusal> checkUnblockInput(char* responseText, const QV_BinaryBuffer& newPin,
                                              const QV_BinaryBuffer& confirmation,
                                              QV_BinaryBuffer& response) {
    if (responseText == nullptr || responseText[0] == '\0') {
        return InputRefusal{message::InputMissing, InputField::Response};
    }
    if (newPin.getBinary() == nullptr) {
        return InputRefusal{message::InputMissing, InputField::NewPin};
    }
    if (confirmation.getBinary() == nullptr) {
        return InputRefusal{message::InputMissing, InputField::Confirmation};
    }
    // The parsed bytes are wiped on every return below, including the PinsDiffer refusal.
    WipedBytes parsed;
    if (!parseResponseText(responseText, parsed.bytes)) {
        return InputRefusal{message::ResponseMalformed, InputField::Response};
    }
    // Filled only after a successful parse, so a PinsDiffer refusal still leaves `response` set.
    response = QV_BinaryBuffer(parsed.bytes, kResponseBytes);
    if (newPin.compare(confirmation) != 0) {
        return InputRefusal{message::PinsDiffer, InputField::NewPin};
    }
    return std::nullopt;
}
