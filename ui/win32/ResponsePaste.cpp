/*
 * Subclasses the response edit control so that a paste goes through paste(), which copies at most
 * 4096 UTF-16 units of clipboard text into a secret block, normalises them there and inserts them
 * at the selection, while copy and cut are dropped. attach must run before these messages arrive,
 * and editProcedure is what every other message is handed on to.
 */
#include "ResponsePaste.h"

#include <cstdint>

#include "PastedText.h"
#include "SecureWipe.h"

namespace {

// The edit control's own window procedure (one response field per process).
WNDPROC editProcedure = nullptr;

LRESULT CALLBACK responseProcedure(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PASTE:
        ResponsePaste::paste(edit);
        return 0;
    case WM_COPY:
    case WM_CUT:
        return 0;  // the response stays in the field
    // Restored before the original procedure handles the control's last message, so
    // responseProcedure is not called for the window after this.
    case WM_NCDESTROY:
        ::SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(editProcedure));
        break;
    default:
        break;
    }
    return ::CallWindowProcW(editProcedure, edit, message, wParam, lParam);
}

}  // namespace

void ResponsePaste::attach(HWND edit) {
    if (edit == nullptr) return;
    editProcedure = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
        edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&responseProcedure)));
}

void ResponsePaste::paste(HWND edit) {
    // Nothing is inserted when the clipboard has no Unicode text or cannot be opened.
    if (!::IsClipboardFormatAvailable(CF_UNICODETEXT) || !::OpenClipboard(edit)) return;
    std::uint8_t* block = nullptr;
    std::uint32_t blockSize = 0;
    std::size_t units = 0;
    if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* text = static_cast<const wchar_t*>(::GlobalLock(data))) {
            const std::size_t capacity = ::GlobalSize(data) / sizeof(wchar_t);
            while (units < capacity && text[units] != L'\0') ++units;
            // Far more than the field takes; what is longer is cut off by the field anyway.
            if (units > 4096) units = 4096;
            // The block holds one unit more than the copied text, for the terminator. For example,
            // 5000 units on the clipboard give 4096 copied and an 8194-byte block.
            blockSize = static_cast<std::uint32_t>((units + 1) * sizeof(char16_t));
            block = allocateSecretBlock(blockSize);
            if (block != nullptr) {
                for (std::size_t i = 0; i < units; ++i) {
                    reinterpret_cast<char16_t*>(block)[i] = static_cast<char16_t>(text[i]);
                }
            }
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    if (block == nullptr) return;
    auto* pasted = reinterpret_cast<char16_t*>(block);
    // The terminator goes at the length normalisePastedText returns, so EM_REPLACESEL reads only
    // the normalised text.
    pasted[normalisePastedText(pasted, units)] = u'\0';
    ::SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(pasted));
    releaseSecretBlock(block, blockSize);
}
