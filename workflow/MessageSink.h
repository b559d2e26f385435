#pragma once
// Where the workflow's numbered message boxes go. Each front end's MessageBoxes implements it
// (Qt, Win32) and decides which window owns the boxes: none during the first start-up, before
// the dialog exists, the dialog afterwards. The workflow's tests implement it with a recorder.
// Nothing here depends on a window toolkit.

#include <cstdint>

#include "MessageNumbers.h"

// Icon of a message box (values of the Win32 MB_ICON* style flags).
enum class BoxIcon : std::uint32_t {
    Error = 0x10,
    Warning = 0x30,
    Information = 0x40,
};

class MessageSink {
public:
    virtual ~MessageSink() = default;

    // Every caption is text 1; every box is modal.
    // Body text `number` with the given icon and an OK button (messages 33 to 39).
    virtual void showMessage(message::Number number, BoxIcon icon) = 0;
    // Body: failure message `failure` formatted with its place code and the error value;
    // error icon.
    virtual void showCodeMessage(message::Number failure, std::uint32_t errorValue) = 0;
    // Body text `number`, warning icon, Retry and Cancel. True only for Retry.
    virtual bool askRetryMessage(message::Number number) = 0;
    // Text 10 with the information icon.
    virtual void showSuccessMessage() = 0;
};
