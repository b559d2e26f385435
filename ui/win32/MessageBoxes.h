#pragma once
// The numbered message boxes: caption text 1, the body loaded (or formatted) from the string
// table, one of a few fixed styles, modal on the calling thread.

#include <cstdint>

#include <windows.h>

#include "MessageNumbers.h"
#include "MessageSink.h"

// Body text `number`, the given icon, OK.
void showMessage(HWND owner, message::Number number, BoxIcon icon);
// Body: failure message `failure` formatted with its place code and the error value; error
// icon, OK.
void showCodeMessage(HWND owner, message::Number failure, std::uint32_t errorValue);
// Body text `number`, warning icon, Retry and Cancel. True only for Retry.
bool askRetryMessage(HWND owner, message::Number number);
// Text 10, information icon, OK.
void showSuccessMessage(HWND owner);
// The workflow's boxes, all owned by one window: the dialog, or none before it exists.
class MessageBoxes : public MessageSink {
public:
    explicit MessageBoxes(HWND owner = nullptr) noexcept : owner_(owner) {}

    void showMessage(message::Number number, BoxIcon icon) override;
    void showCodeMessage(message::Number failure, std::uint32_t errorValue) override;
    bool askRetryMessage(message::Number number) override;
    void showSuccessMessage() override;

private:
    HWND owner_;
};

// Text 48 with place code 9, no owner, error icon, OK: the dialog's run ended abnormally.
void showAbortMessage();
