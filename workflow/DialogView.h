#pragma once
// What the workflow needs of the dialog it runs in: show the challenge, focus, read and end.
// Each front end's dialog implements it (Qt, Win32); the workflow's tests implement it with a
// recorder. The message boxes are the MessageSink's. Nothing here depends on a window toolkit.

#include "InputField.h"
#include "QV_BinaryBuffer.h"

class DialogView {
public:
    virtual ~DialogView() = default;

    // Shows `challengeText` in the challenge display and empties the three input fields. The
    // workflow calls it after every start-up that ends with a challenge, also the first one,
    // before the dialog's window exists: a view without its window yet keeps the text and
    // shows it when the window is made.
    virtual void refreshChallenge(const char* challengeText) = 0;
    // Selects the field's whole text, scrolls the caret into view and gives it the focus.
    virtual void focusField(InputField field) = 0;
    // The field's current text as 8-bit bytes (the locale's encoding), without a NUL; empty
    // when the encoding cannot represent one of its characters, which the input check then
    // refuses as a missing entry. The bytes never pass through anything that is not wiped.
    virtual QV_BinaryBuffer readField(InputField field) = 0;
    // End the modal run with OK (after a successful unblock) or Cancel.
    virtual void endWithOk() = 0;
    virtual void endWithCancel() = 0;
};
