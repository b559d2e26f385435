#include "COskerinDlg.h"

#include <string>

#include "MessageBoxes.h"
#include "MessageNumbers.h"
#include "Messages.h"
#include "resource.h"

namespace {
constexpr WPARAM kResponseLimit = 100;
constexpr WPARAM kPasswordChar = '*';
constexpr LONG kChallengeFontHeight = 24;  // pixels, whatever the screen's resolution

int controlFor(InputField field) {
    switch (field) {
    case InputField::NewPin:
        return IDC_NEW_PIN;
    case InputField::Confirmation:
        return IDC_CONFIRM;
    case InputField::Response:
        break;
    }
    return IDC_RESPONSE;
}

HWND ownerOf(OwnerWindow owner) {
    return static_cast<HWND>(owner);
}
}  // namespace

COskerinDlg::COskerinDlg(HINSTANCE instance)
    : instance_(instance),
      appIcon(::LoadIconW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME))) {}

COskerinDlg::~COskerinDlg() {
    // Also after a run that never made its window: no WM_DESTROY has torn the card down.
    workflow.onDestroy();
}

int COskerinDlg::prepareCard() {
    return workflow.prepareCard(*this);
}

INT_PTR COskerinDlg::doModal() {
    return ::DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_OSKERIN_DIALOG), nullptr,
                             &COskerinDlg::dialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK COskerinDlg::dialogProc(HWND window, UINT message, WPARAM wParam,
                                         LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<COskerinDlg*>(lParam);
        ::SetWindowLongPtrW(window, DWLP_USER, lParam);
        dialog->window_ = window;
    }
    auto* dialog = reinterpret_cast<COskerinDlg*>(::GetWindowLongPtrW(window, DWLP_USER));
    // Messages before WM_INITDIALOG (WM_SETFONT) go to the dialog manager.
    if (dialog == nullptr) return FALSE;
    return dialog->handleMessage(message, wParam, lParam);
}

INT_PTR COskerinDlg::handleMessage(UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    switch (message) {
    case WM_INITDIALOG:
        return onInitDialog();
    case WM_PAINT:
        return onPaint();
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(appIcon);
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED) onCommand(LOWORD(wParam));
        return TRUE;
    case WM_HELP:
        return FALSE;  // nothing to show
    case WM_DESTROY:
        onDestroy();
        ::SetWindowLongPtrW(window_, DWLP_USER, 0);
        window_ = nullptr;
        return FALSE;
    default:
        return FALSE;
    }
}

BOOL COskerinDlg::onInitDialog() {
    // From now on every box the workflow shows is owned by the dialog.
    workflow.ownerWindow = window_;
    ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(appIcon));
    ::SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(appIcon));
    initControls();
    return TRUE;  // the dialog manager focuses the first tab stop, button 1004
}

void COskerinDlg::initControls() {
    // A second instance finds this one by the title.
    ::SetWindowTextA(window_, loadMessage(message::Title).c_str());

    // The challenge in the dialog's face, 24 pixels high and a little heavier.
    auto dialogFont = reinterpret_cast<HFONT>(::SendMessageW(window_, WM_GETFONT, 0, 0));
    LOGFONTA logFont{};
    ::GetObjectA(dialogFont, sizeof logFont, &logFont);
    logFont.lfHeight = kChallengeFontHeight;
    logFont.lfWeight = FW_MEDIUM;
    challengeFont = ::CreateFontIndirectA(&logFont);
    ::SendDlgItemMessageW(window_, IDC_CHALLENGE, WM_SETFONT,
                          reinterpret_cast<WPARAM>(challengeFont), TRUE);

    ::SendDlgItemMessageW(window_, IDC_RESPONSE, EM_LIMITTEXT, kResponseLimit, 0);
    // The PIN fields keep the edit control's default limit.
    ::SendDlgItemMessageW(window_, IDC_NEW_PIN, EM_SETPASSWORDCHAR, kPasswordChar, 0);
    ::SendDlgItemMessageW(window_, IDC_CONFIRM, EM_SETPASSWORDCHAR, kPasswordChar, 0);

    refreshChallenge(workflow.challengeText.c_str());
}

BOOL COskerinDlg::onPaint() {
    if (!::IsIconic(window_)) return FALSE;  // the dialog manager paints

    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(window_, &paint);
    ::SendMessageW(window_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int iconWidth = ::GetSystemMetrics(SM_CXICON);
    const int iconHeight = ::GetSystemMetrics(SM_CYICON);
    RECT client;
    ::GetClientRect(window_, &client);
    const int x = (client.right - client.left - iconWidth + 1) / 2;
    const int y = (client.bottom - client.top - iconHeight + 1) / 2;
    ::DrawIcon(dc, x, y, appIcon);
    ::EndPaint(window_, &paint);
    return TRUE;
}

void COskerinDlg::onCommand(int id) {
    switch (id) {
    case IDC_UNBLOCK:  // also Enter, 1004 being the default button
        workflow.onUnblockClicked(*this);
        break;
    case IDC_CLEAR:
        workflow.onClearClicked(*this);
        break;
    case IDCANCEL:  // Exit, Escape, the close box
        endWithCancel();
        break;
    default:
        break;
    }
}

void COskerinDlg::onDestroy() noexcept {
    if (challengeFont != nullptr) {
        ::DeleteObject(challengeFont);
        challengeFont = nullptr;
    }
    workflow.onDestroy();
}

void COskerinDlg::refreshChallenge(const char* challengeText) {
    ::SetDlgItemTextA(window_, IDC_CHALLENGE, challengeText);
    ::SetDlgItemTextA(window_, IDC_RESPONSE, "");
    ::SetDlgItemTextA(window_, IDC_NEW_PIN, "");
    ::SetDlgItemTextA(window_, IDC_CONFIRM, "");
}

void COskerinDlg::focusField(InputField field) {
    HWND edit = ::GetDlgItem(window_, controlFor(field));
    ::SendMessageW(edit, EM_SETSEL, 0, -1);
    ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    ::SetFocus(edit);
}

QV_BinaryBuffer COskerinDlg::readField(InputField field) {
    HWND edit = ::GetDlgItem(window_, controlFor(field));
    // Room for the text and its NUL, zero-filled; both buffers are wiped when they go. A
    // failed allocation stays recorded in the buffer and is reported where it is used.
    const int length = ::GetWindowTextLengthA(edit);
    QV_BinaryBuffer text(nullptr, static_cast<std::uint32_t>(length) + 1);
    const std::uint8_t* bytes = nullptr;
    try {
        bytes = text.getBinary();
    } catch (...) {
        return text;
    }
    const int copied = ::GetWindowTextA(edit, reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes)),
                                        length + 1);
    return QV_BinaryBuffer(bytes, static_cast<std::uint32_t>(copied > 0 ? copied : 0));
}

void COskerinDlg::endWithOk() {
    ::EndDialog(window_, IDOK);
}

void COskerinDlg::endWithCancel() {
    ::EndDialog(window_, IDCANCEL);
}

void COskerinDlg::showMessage(OwnerWindow owner, std::uint32_t number, BoxIcon icon) {
    ::showMessage(ownerOf(owner), number, icon);
}

void COskerinDlg::showCodeMessage(OwnerWindow owner, std::uint32_t number,
                                  std::uint32_t placeCode, std::uint32_t errorValue) {
    ::showCodeMessage(ownerOf(owner), number, placeCode, errorValue);
}

bool COskerinDlg::askRetryMessage(OwnerWindow owner, std::uint32_t number) {
    return ::askRetryMessage(ownerOf(owner), number);
}

void COskerinDlg::showSuccessMessage(OwnerWindow owner) {
    ::showSuccessMessage(ownerOf(owner));
}
