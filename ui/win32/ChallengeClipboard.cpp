#include "ChallengeClipboard.h"

#include "MessageNumbers.h"
#include "MessageTable.h"

namespace {

constexpr UINT_PTR kCopyCommand = 1;

// The one dialog served: a message filter hook has no argument of its own.
ChallengeClipboard* served = nullptr;

bool keyDown(int key) {
    return (::GetKeyState(key) & 0x8000) != 0;
}

// Whether `window` is an edit control with a selection: the copy keys are then its own.
bool isEditWithSelection(HWND window) {
    wchar_t className[16] = {};
    if (window == nullptr || ::GetClassNameW(window, className, 16) == 0 ||
        ::lstrcmpiW(className, L"Edit") != 0) {
        return false;
    }
    DWORD start = 0;
    DWORD end = 0;
    ::SendMessageW(window, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
    return start != end;
}

}  // namespace

ChallengeClipboard::~ChallengeClipboard() {
    detach();
}

void ChallengeClipboard::attach(HWND dialog, int displayId) {
    detach();
    dialog_ = dialog;
    displayId_ = displayId;
    served = this;
    // The dialog box's own loop hands each message to the thread's message filter hooks
    // before it dispatches it (MSGF_DIALOGBOX).
    hook_ = ::SetWindowsHookExW(WH_MSGFILTER, &ChallengeClipboard::filterHook, nullptr,
                                ::GetCurrentThreadId());
}

void ChallengeClipboard::detach() noexcept {
    if (hook_ != nullptr) {
        ::UnhookWindowsHookEx(hook_);
        hook_ = nullptr;
    }
    if (served == this) served = nullptr;
    dialog_ = nullptr;
}

LRESULT CALLBACK ChallengeClipboard::filterHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == MSGF_DIALOGBOX && served != nullptr &&
        served->onKey(*reinterpret_cast<const MSG*>(lParam))) {
        return TRUE;  // taken: the control never sees the key
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

bool ChallengeClipboard::onKey(const MSG& message) const {
    if (message.message != WM_KEYDOWN || message.wParam != 'C' || !keyDown(VK_CONTROL) ||
        keyDown(VK_MENU)) {
        return false;
    }
    // Only the dialog's own keys: a message box runs a dialog loop of its own.
    if (message.hwnd != dialog_ && !::IsChild(dialog_, message.hwnd)) return false;
    if (!keyDown(VK_SHIFT) && isEditWithSelection(::GetFocus())) return false;
    copy();
    return true;
}

bool ChallengeClipboard::onContextMenu(LPARAM lParam) {
    HWND display = ::GetDlgItem(dialog_, displayId_);
    RECT shown{};
    const POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    if (display == nullptr || !::GetWindowRect(display, &shown) || !::PtInRect(&shown, at)) {
        return false;
    }
    HMENU menu = ::CreatePopupMenu();
    if (menu == nullptr) return false;
    const char16_t* entry = findMessageText(message::CopyChallenge);
    ::AppendMenuW(menu, MF_STRING, kCopyCommand,
                  reinterpret_cast<const wchar_t*>(entry != nullptr ? entry : u""));
    const BOOL chosen = ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY,
                                         at.x, at.y, 0, dialog_, nullptr);
    ::DestroyMenu(menu);
    if (chosen == static_cast<BOOL>(kCopyCommand)) copy();
    return true;
}

bool ChallengeClipboard::copy() const {
    HWND display = ::GetDlgItem(dialog_, displayId_);
    const int length = ::GetWindowTextLengthW(display);
    if (length <= 0) return false;
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, (static_cast<SIZE_T>(length) + 1) * sizeof(wchar_t));
    if (memory == nullptr) return false;
    auto* text = static_cast<wchar_t*>(::GlobalLock(memory));
    const bool read = text != nullptr && ::GetWindowTextW(display, text, length + 1) > 0;
    if (text != nullptr) ::GlobalUnlock(memory);
    // Another program may hold the clipboard open for a moment.
    bool opened = false;
    for (int attempt = 0; read && attempt < 10 && !opened; ++attempt) {
        opened = ::OpenClipboard(dialog_) != FALSE;
        if (!opened) ::Sleep(20);
    }
    bool handed = false;
    if (opened) {
        handed = ::EmptyClipboard() && ::SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
        ::CloseClipboard();
    }
    if (!handed) ::GlobalFree(memory);  // the clipboard owns it once handed over
    return handed;
}
