/*
 * Numbered message boxes: each free function builds a UTF-16 body and passes it with a fixed style
 * to box, which adds the caption. MessageBoxes forwards each call with the one owner it was built
 * with.
 */
#include "MessageBoxes.h"

#include <string>

#include "MessageNumbers.h"
#include "WideMessages.h"

namespace {
// Caption and body in UTF-16: whole whatever the ANSI code page.
int box(HWND owner, const std::wstring& body, UINT style) {
    // Every box is captioned with the title, which is how a second start finds a box of this
    // instance.
    const std::wstring caption = wideMessage(message::Title);
    return ::MessageBoxW(owner, body.c_str(), caption.c_str(), style);
}
}  // namespace

void showMessage(HWND owner, message::Number number, BoxIcon icon) {
    box(owner, wideMessage(number), MB_OK | static_cast<UINT>(icon));
}

void showCodeMessage(HWND owner, message::Number failure, std::uint32_t errorValue) {
    box(owner, wideFailureMessage(failure, errorValue), MB_OK | MB_ICONERROR);
}

bool askRetryMessage(HWND owner, message::Number number) {
    // A box that cannot be shown returns 0: not Retry.
    return box(owner, wideMessage(number), MB_ICONWARNING | MB_RETRYCANCEL) == IDRETRY;
}

void showSuccessMessage(HWND owner) {
    box(owner, wideMessage(message::Unblocked), MB_OK | MB_ICONINFORMATION);
}

void showAbortMessage() {
    // No owner, since the dialog's run has already ended.
    box(nullptr, wideFailureMessage(message::DialogRunFailed), MB_OK | MB_ICONERROR);
}

// The :: prefix reaches the free function of the same name, not this member.
void MessageBoxes::showMessage(message::Number number, BoxIcon icon) {
    ::showMessage(owner_, number, icon);
}

void MessageBoxes::showCodeMessage(message::Number failure, std::uint32_t errorValue) {
    ::showCodeMessage(owner_, failure, errorValue);
}

bool MessageBoxes::askRetryMessage(message::Number number) {
    return ::askRetryMessage(owner_, number);
}

void MessageBoxes::showSuccessMessage() {
    ::showSuccessMessage(owner_);
}
