#pragma once
// The challenge on the clipboard, as the display shows it ("0123 4567 89AB CDEF"), for a
// holder who talks to the help desk in a chat window: Ctrl+C when the focus is on no field
// with a selection, Ctrl+Shift+C from anywhere in the dialog, and a context menu on the
// challenge display with one entry. The keys are taken from the dialog's modal loop by a
// message filter hook, as accelerators of a dialog box are; the menu comes with the dialog's
// WM_CONTEXTMENU (the display, a static, lets the mouse through to the dialog). The text goes
// to the system clipboard as CF_UNICODETEXT; nothing else is put there by the tool.

#include <windows.h>

class ChallengeClipboard {
public:
    ChallengeClipboard() = default;
    ChallengeClipboard(const ChallengeClipboard&) = delete;
    ChallengeClipboard& operator=(const ChallengeClipboard&) = delete;
    ~ChallengeClipboard();

    // Starts serving `dialog`, whose challenge display is control `displayId`.
    void attach(HWND dialog, int displayId);
    // Stops (the dialog's WM_DESTROY).
    void detach() noexcept;

    // The dialog's WM_CONTEXTMENU at screen point `lParam`: true when it was over the display
    // and its menu was shown.
    bool onContextMenu(LPARAM lParam);

    // Puts the displayed challenge on the clipboard; false when the clipboard refused.
    bool copy() const;

private:
    static LRESULT CALLBACK filterHook(int code, WPARAM wParam, LPARAM lParam);
    bool onKey(const MSG& message) const;

    HWND dialog_ = nullptr;
    int displayId_ = 0;
    HHOOK hook_ = nullptr;
};
