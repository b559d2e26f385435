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

void showMessage(HWND owner, std::uint32_t number, BoxIcon icon) {
    box(owner, loadMessage(number), MB_OK | static_cast<UINT>(icon));
}

void showCodeMessage(HWND owner, std::uint32_t number, std::uint32_t placeCode,
                     std::uint32_t errorValue) {
    box(owner, formatCodeMessage(number, placeCode, errorValue), MB_OK | MB_ICONERROR);
}

bool askRetryMessage(HWND owner, std::uint32_t number) {
    // A box that cannot be shown returns 0: not Retry.
    return box(owner, loadMessage(number), MB_ICONWARNING | MB_RETRYCANCEL) == IDRETRY;
}

void showSuccessMessage(HWND owner) {
    box(owner, loadMessage(message::Unblocked), MB_OK | MB_ICONINFORMATION);
}

void showAbortMessage() {
    constexpr message::Number kAbort = message::DialogRunFailed;
    box(nullptr, formatCodeMessage(kAbort, message::placeCodeOf(kAbort)), MB_OK | MB_ICONERROR);
}
