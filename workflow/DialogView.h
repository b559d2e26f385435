#pragma once
// What the workflow needs of the window it runs in: the dialog's view operations and the
// numbered message boxes. Each front end's dialog implements it (Qt, Win32); the workflow's
// tests implement it with a recorder. Nothing here depends on a window toolkit.

#include <cstdint>

#include "MessageNumbers.h"
#include "QV_BinaryBuffer.h"

// Opaque owner of a message box: the dialog's window, or null before the dialog exists.
using OwnerWindow = void*;

enum class InputField : std::int32_t {
    Response = 0,      // control 1000
    NewPin = 1,        // control 1001
    Confirmation = 2,  // control 1002
};

// Icon of a message box (values of the Win32 MB_ICON* style flags).
enum class BoxIcon : std::uint32_t {
    Error = 0x10,
    Warning = 0x30,
    Information = 0x40,
};

class DialogView {
public:
    virtual ~DialogView() = default;

    // View operations.
    // Shows `challengeText` in the challenge display and empties the three input fields.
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

    // Message boxes; every caption is text 1. `owner` null: the box has no owner window.
    // Body text `number` with the given icon and an OK button (messages 33 to 39).
    virtual void showMessage(OwnerWindow owner, message::Number number, BoxIcon icon) = 0;
    // Body: failure message `failure` formatted with its place code and the error value;
    // error icon.
    virtual void showCodeMessage(OwnerWindow owner, message::Number failure,
                                 std::uint32_t errorValue) = 0;
    // Body text `number`, warning icon, Retry and Cancel. True only for Retry.
    virtual bool askRetryMessage(OwnerWindow owner, message::Number number) = 0;
    // Text 10 with the information icon.
    virtual void showSuccessMessage(OwnerWindow owner) = 0;
};
