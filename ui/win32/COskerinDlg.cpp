#include "COskerinDlg.h"

#include <imm.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "DialogWindowClass.h"
#include "MessageBoxes.h"
#include "MessageNumbers.h"
#include "QV_RVException.h"
#include "ResponsePaste.h"
#include "SecureWipe.h"
#include "WideMessages.h"
#include "resource.h"

namespace {
constexpr WPARAM kResponseLimit = 100;
constexpr wchar_t kPasswordChar = L'*';
constexpr LONG kChallengeFontHeight = 24;  // pixels, whatever the screen's resolution
// The three fields, in the order of COskerinDlg::longestText_.
constexpr std::array<int, 3> kFieldIds{IDC_RESPONSE, IDC_NEW_PIN, IDC_CONFIRM};

// A secret block (locked, wiped when it goes) for `count` elements of T.
template <typename T>
class SecretArray {
public:
    explicit SecretArray(std::size_t count)
        : size_(static_cast<std::uint32_t>(count * sizeof(T))),
          block_(count * sizeof(T) <= UINT32_MAX ? allocateSecretBlock(size_) : nullptr) {
        if (block_ == nullptr) {
            throw QV_RVException("COskerinDlg::readField", scard::E_NO_MEMORY);
        }
    }
    ~SecretArray() { releaseSecretBlock(block_, size_); }
    SecretArray(const SecretArray&) = delete;
    SecretArray& operator=(const SecretArray&) = delete;
    T* data() const { return reinterpret_cast<T*>(block_); }

private:
    std::uint32_t size_;
    std::uint8_t* block_;
};

// The text of `wide` (`units` UTF-16 units) in the system's ANSI code page, the 8-bit form
// that the card module and the input check (TextConversion.h) read, written straight into a
// secret block. Null when a character has no form in the code page: it is not turned
// into the code page's default character ('?') or a look-alike.
QV_BinaryBuffer codePageBytes(const wchar_t* wide, int units) {
    // Where the code page is UTF-8 the system refuses the default-character arguments; any
    // valid text has a form there.
    BOOL defaulted = FALSE;
    DWORD flags = WC_NO_BEST_FIT_CHARS;
    BOOL* defaultedOut = &defaulted;
    int bytes = ::WideCharToMultiByte(CP_ACP, flags, wide, units, nullptr, 0, nullptr,
                                      defaultedOut);
    if (bytes <= 0 && ::GetLastError() == ERROR_INVALID_PARAMETER) {
        flags = WC_ERR_INVALID_CHARS;
        defaultedOut = nullptr;
        bytes = ::WideCharToMultiByte(CP_ACP, flags, wide, units, nullptr, 0, nullptr,
                                      nullptr);
    }
    if (bytes <= 0 || defaulted) return QV_BinaryBuffer();
    SecretArray<char> narrow(static_cast<std::size_t>(bytes));
    if (::WideCharToMultiByte(CP_ACP, flags, wide, units, narrow.data(), bytes, nullptr,
                              defaultedOut) != bytes ||
        defaulted) {
        return QV_BinaryBuffer();
    }
    return QV_BinaryBuffer(reinterpret_cast<const std::uint8_t*>(narrow.data()),
                           static_cast<std::uint32_t>(bytes));
}

// Empties an edit field so that its text leaves no copy behind in the control: the text is
// first overwritten where it lies with a mask as long as the longest text the field has held
// (`longest`, at least its current length), and the deleted mask then takes the place of
// whatever the field's undo history held. The undo history may hold text deleted earlier that
// was longer than what the field holds now; a mask only as long as the present text would
// leave that text's tail there.
void emptyField(HWND edit, int longest) {
    const int length = ::GetWindowTextLengthW(edit);
    const int maskLength = length > longest ? length : longest;
    if (maskLength > 0) {
        const std::wstring mask(static_cast<std::size_t>(maskLength), kPasswordChar);
        ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(mask.c_str()));
        ::SendMessageW(edit, EM_SETSEL, 0, -1);
        ::SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L""));
    }
    ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    ::SendMessageW(edit, EM_EMPTYUNDOBUFFER, 0, 0);
}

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
}  // namespace

COskerinDlg::COskerinDlg(HINSTANCE instance)
    : instance_(instance),
      appIcon(::LoadIconW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME))) {}

COskerinDlg::~COskerinDlg() {
    // Also after a run that never made its window: no WM_DESTROY has torn the card down.
    workflow.onDestroy();
}

OskerinDlgModule::StepResult COskerinDlg::prepareCard(std::unique_ptr<CardPreparation> started) {
    MessageBoxes unowned;
    return workflow.prepareCard(*this, unowned, std::move(started));
}

bool COskerinDlg::registerWindowClass(HINSTANCE instance) {
    // The system's dialog class (atom 0x8002, "#32770") under a name of our own, so that a
    // second start can tell this dialog from another program's window of the same title.
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    if (!::GetClassInfoExW(nullptr, MAKEINTRESOURCEW(0x8002), &windowClass)) return false;
    windowClass.lpfnWndProc = ::DefDlgProcW;
    windowClass.cbWndExtra = DLGWINDOWEXTRA;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = dialogWindowClass();
    return ::RegisterClassExW(&windowClass) != 0 ||
           ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

INT_PTR COskerinDlg::doModal() {
    // Without its class the template cannot be made: the run fails like any other that
    // cannot make its window.
    if (!registerWindowClass(instance_)) return -1;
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

INT_PTR COskerinDlg::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        return onInitDialog();
    case WM_PAINT:
        return onPaint();
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(appIcon);
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED) onCommand(LOWORD(wParam));
        if (HIWORD(wParam) == EN_CHANGE) noteFieldLength(LOWORD(wParam));
        return TRUE;
    case WM_HELP:
        return FALSE;  // nothing to show
    case WM_CONTEXTMENU:
        return challengeClipboard.onContextMenu(lParam) ? TRUE : FALSE;
    case WM_DESTROY:
        challengeClipboard.detach();
        onDestroy();
        ::SetWindowLongPtrW(window_, DWLP_USER, 0);
        window_ = nullptr;
        return FALSE;
    default:
        return FALSE;
    }
}

BOOL COskerinDlg::onInitDialog() {
    ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(appIcon));
    ::SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(appIcon));
    initControls();
    return TRUE;  // the dialog manager focuses the first tab stop, button 1004
}

void COskerinDlg::initControls() {
    // A second instance finds this one by the title. In UTF-16, as every text of ours, so
    // that it is whole in every ANSI code page.
    ::SetWindowTextW(window_, wideMessage(message::Title).c_str());

    // The challenge in the dialog's face (its name in UTF-16 too), 24 pixels high and a
    // little heavier.
    auto dialogFont = reinterpret_cast<HFONT>(::SendMessageW(window_, WM_GETFONT, 0, 0));
    LOGFONTW logFont{};
    ::GetObjectW(dialogFont, sizeof logFont, &logFont);
    logFont.lfHeight = kChallengeFontHeight;
    logFont.lfWeight = FW_MEDIUM;
    challengeFont = ::CreateFontIndirectW(&logFont);
    ::SendDlgItemMessageW(window_, IDC_CHALLENGE, WM_SETFONT,
                          reinterpret_cast<WPARAM>(challengeFont), TRUE);

    ::SendDlgItemMessageW(window_, IDC_RESPONSE, EM_LIMITTEXT, kResponseLimit, 0);
    // The PIN fields keep the edit control's default limit. They take no input method: keys
    // arrive as plain characters, and no IME is handed what the field holds.
    for (const int pinField : {IDC_NEW_PIN, IDC_CONFIRM}) {
        HWND edit = ::GetDlgItem(window_, pinField);
        ::SendMessageW(edit, EM_SETPASSWORDCHAR, kPasswordChar, 0);
        ::ImmAssociateContext(edit, nullptr);
    }

    spokenStatics.attach(window_, IDC_CHALLENGE);
    // The challenge goes to the clipboard as shown; pasted text enters the response field as
    // typed text would.
    challengeClipboard.attach(window_, IDC_CHALLENGE);
    ResponsePaste::attach(::GetDlgItem(window_, IDC_RESPONSE));
    showChallenge();  // the one the start-up gave before the window existed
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
    // The buttons work only in the shown dialog, which owns their boxes.
    MessageBoxes boxes(window_);
    switch (id) {
    case IDC_UNBLOCK:  // also Enter, 1004 being the default button
        workflow.onUnblockClicked(*this, boxes);
        break;
    case IDC_CLEAR:
        workflow.onClearClicked(*this, boxes);
        break;
    case IDCANCEL:  // Exit, Escape, the close box
        endWithCancel();
        break;
    default:
        break;
    }
}

void COskerinDlg::onDestroy() noexcept {
    // The fields still exist (they go after the dialog's WM_DESTROY); what they hold goes
    // first.
    emptyFields();
    if (challengeFont != nullptr) {
        ::DeleteObject(challengeFont);
        challengeFont = nullptr;
    }
    workflow.onDestroy();
}

void COskerinDlg::refreshChallenge(const char* challengeText) {
    challenge_ = challengeText;
    if (window_ != nullptr) showChallenge();
}

void COskerinDlg::showChallenge() {
    ::SetDlgItemTextA(window_, IDC_CHALLENGE, challenge_.c_str());
    spokenStatics.codeChanged();
    emptyFields();
}

void COskerinDlg::noteFieldLength(int id) {
    for (std::size_t i = 0; i < kFieldIds.size(); ++i) {
        if (kFieldIds[i] != id) continue;
        const int length = ::GetWindowTextLengthW(::GetDlgItem(window_, id));
        if (length > longestText_[i]) longestText_[i] = length;
    }
}

void COskerinDlg::emptyFields() noexcept {
    for (std::size_t i = 0; i < kFieldIds.size(); ++i) {
        emptyField(::GetDlgItem(window_, kFieldIds[i]), longestText_[i]);
        longestText_[i] = 0;  // all the field held, and its undo history, is now the mask
    }
}

void COskerinDlg::focusField(InputField field) {
    HWND edit = ::GetDlgItem(window_, controlFor(field));
    ::SendMessageW(edit, EM_SETSEL, 0, -1);
    ::SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    ::SetFocus(edit);
}

QV_BinaryBuffer COskerinDlg::readField(InputField field) {
    HWND edit = ::GetDlgItem(window_, controlFor(field));
    // The field's own UTF-16 text straight into a secret block, converted from there into
    // another: no conversion of the system's (GetWindowTextA) makes copies of its own. Both
    // blocks are wiped when they go. A text with a character the code page lacks gives no
    // bytes: the input check refuses it as missing (message 34) with the focus on the field.
    const int length = ::GetWindowTextLengthW(edit);
    if (length <= 0) return QV_BinaryBuffer();
    SecretArray<wchar_t> wide(static_cast<std::size_t>(length) + 1);
    const int copied = ::GetWindowTextW(edit, wide.data(), length + 1);
    if (copied <= 0) return QV_BinaryBuffer();
    return codePageBytes(wide.data(), copied);
}

void COskerinDlg::endWithOk() {
    ::EndDialog(window_, IDOK);
}

void COskerinDlg::endWithCancel() {
    ::EndDialog(window_, IDCANCEL);
}
