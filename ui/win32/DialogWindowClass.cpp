/*
 * Returns the main dialog's window class name, read from the dialog template, as UTF-16 text.
 */
#include "DialogWindowClass.h"

#include "DialogTemplate.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "WCHAR is UTF-16");

const wchar_t* dialogWindowClass() {
    return reinterpret_cast<const wchar_t*>(dialog::mainDialogTemplate().windowClass);
}
