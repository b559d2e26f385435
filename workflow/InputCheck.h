#pragma once
// The checks of the unblock form before anything is sent to the card. Nothing here touches
// the card or the window: the caller shows the refusal and moves the focus, so a refused
// input leaves the card's count of failed attempts as it was.

#include <optional>

#include "InputField.h"
#include "MessageNumbers.h"
#include "QV_BinaryBuffer.h"

// Why the form was refused: the warning to show and the field that gets the focus.
struct InputRefusal {
    message::Number message;
    InputField focus;
};

// In this order, the first failure decides:
//   the response text is empty                        -> message 34, the response
//   the new PIN holds no bytes (it is empty, or the locale's code set cannot encode one
//   of its characters)                                -> message 34, the new PIN
//   the confirmation holds no bytes                   -> message 34, the confirmation
//   the response is not 16 hexadecimal digits once its spaces are deleted
//                                                     -> message 35, the response
//   the new PIN and the confirmation differ (bytes)   -> message 36, the new PIN
// Otherwise `response` receives the 8 bytes and the result is empty. `responseText`
// (NUL-terminated) is changed in place: its spaces go. Throws QV_RVException when a buffer
// recorded a failed allocation.
std::optional<InputRefusal> checkUnblockInput(char* responseText, const QV_BinaryBuffer& newPin,
                                              const QV_BinaryBuffer& confirmation,
                                              QV_BinaryBuffer& response);
