#pragma once
// The response field and the clipboard. A paste (Ctrl+V, Shift+Insert, the field's menu)
// enters the field as typing would have given it (normalisePastedText: tabs, line ends,
// no-break and zero-width spaces, full-width forms, lower case), read from the clipboard's
// CF_UNICODETEXT into a locked block that is wiped afterwards. Copy and cut of the field's
// text are refused: the response never goes to the clipboard. The edit control is subclassed
// for WM_PASTE, WM_COPY and WM_CUT.

#include <windows.h>

class ResponsePaste {
public:
    // Subclasses `edit`; the subclass ends when the control is destroyed.
    static void attach(HWND edit);

    // Inserts the clipboard's text into `edit` at its selection, normalised.
    static void paste(HWND edit);
};
