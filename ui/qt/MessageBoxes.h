#pragma once
// The numbered message boxes. Every box is modal, carries text 1 as its caption and is owned
// by `owner` (the dialog) or, with a null owner, by no window at all.

#include <cstdint>

#include "MessageNumbers.h"
#include "MessageSink.h"

class QWidget;

// Text `number` with the given icon and an OK button.
void showMessage(QWidget* owner, message::Number number, BoxIcon icon);
// Failure message `failure` formatted with its place code and the error value; error icon, OK.
void showCodeMessage(QWidget* owner, message::Number failure, std::uint32_t errorValue);
// Text `number`, warning icon, Retry and Cancel. True only when Retry was chosen: Cancel,
// Escape and the close box all count as Cancel.
bool askRetryMessage(QWidget* owner, message::Number number);
// Text 10, information icon, OK.
void showSuccessMessage(QWidget* owner);
// Text 48 with place code 9, error icon, OK, no owner: the dialog's modal run ended in an
// unexpected way.
void showAbortMessage();

// The workflow's boxes, all owned by one window: the dialog, or none before it exists.
class MessageBoxes : public MessageSink {
public:
    explicit MessageBoxes(QWidget* owner = nullptr) noexcept : owner_(owner) {}

    void showMessage(message::Number number, BoxIcon icon) override;
    void showCodeMessage(message::Number failure, std::uint32_t errorValue) override;
    bool askRetryMessage(message::Number number) override;
    void showSuccessMessage() override;

private:
    QWidget* owner_;
};

// Object name of every message box: like every widget of the program, a box carries one.
inline constexpr const char* kMessageBoxObjectName = "messageBox";
