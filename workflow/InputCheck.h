#pragma once
// The checks of the unblock form before anything is sent to the card. Nothing here touches
// the card, so a refused input leaves the card's count of failed attempts as it was.

#include "DialogView.h"
#include "QV_BinaryBuffer.h"

// In this order, the first failure decides (a warning box owned by `owner`, then false):
//   the response text is empty                        -> message 34, focus the response
//   the new PIN holds no bytes (it is empty, or the locale's code set cannot encode one
//   of its characters)                                -> message 34, focus the new PIN
//   the confirmation holds no bytes                   -> message 34, focus the confirmation
//   the response is not 16 hexadecimal digits once its spaces are deleted
//                                                     -> message 35, focus the response
//   the new PIN and the confirmation differ (bytes)   -> message 36, focus the new PIN
// Otherwise `response` receives the 8 bytes and the result is true. `focusHint` is set on
// every path (the response when accepted). `responseText` is changed in place (its spaces go).
// Throws QV_RVException when a buffer recorded a failed allocation.
bool checkUnblockInput(DialogView& view, OwnerWindow owner, char* responseText,
                       const QV_BinaryBuffer& newPin, const QV_BinaryBuffer& confirmation,
                       QV_BinaryBuffer& response, InputField& focusHint);
