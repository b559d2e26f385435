#include "MessageBoxes.h"

#include <string>

#include "MessageNumbers.h"
#include "Messages.h"

namespace {
int box(HWND owner, const std::string& body, UINT style) {
    const std::string caption = loadMessage(message::Title);
    return ::MessageBoxA(owner, body.c_str(), caption.c_str(), style);
}
}  // namespace

void showMessage(HWND owner, message::Number number, BoxIcon icon) {
    box(owner, loadMessage(number), MB_OK | static_cast<UINT>(icon));
}

void showCodeMessage(HWND owner, message::Number failure, std::uint32_t errorValue) {
    box(owner, formatFailureMessage(failure, errorValue), MB_OK | MB_ICONERROR);
}

bool askRetryMessage(HWND owner, message::Number number) {
    // A box that cannot be shown returns 0: not Retry.
    return box(owner, loadMessage(number), MB_ICONWARNING | MB_RETRYCANCEL) == IDRETRY;
}

void showSuccessMessage(HWND owner) {
    box(owner, loadMessage(message::Unblocked), MB_OK | MB_ICONINFORMATION);
}

void showAbortMessage() {
    box(nullptr, formatFailureMessage(message::DialogRunFailed), MB_OK | MB_ICONERROR);
}
