#include "MessageBoxes.h"

#include <string>

#include "Messages.h"

namespace {
constexpr std::uint32_t kCaptionText = 1;
constexpr std::uint32_t kSuccessText = 10;
constexpr std::uint32_t kAbortText = 48;
constexpr std::uint32_t kAbortPlaceCode = 9;

int box(HWND owner, const std::string& body, UINT style) {
    const std::string caption = loadMessage(kCaptionText);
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
    box(owner, loadMessage(kSuccessText), MB_OK | MB_ICONINFORMATION);
}

void showAbortMessage() {
    box(nullptr, formatCodeMessage(kAbortText, kAbortPlaceCode), MB_OK | MB_ICONERROR);
}
