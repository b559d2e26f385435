#pragma once
// The numbered message boxes: caption text 1, the body loaded (or formatted) from the string
// table, one of a few fixed styles, modal on the calling thread.

#include <cstdint>

#include <windows.h>

#include "DialogView.h"

// Body text `number`, the given icon, OK.
void showMessage(HWND owner, std::uint32_t number, BoxIcon icon);
// Body: text `number` formatted with the place code and the error value; error icon, OK.
void showCodeMessage(HWND owner, std::uint32_t number, std::uint32_t placeCode,
                     std::uint32_t errorValue);
// Body text `number`, warning icon, Retry and Cancel. True only for Retry.
bool askRetryMessage(HWND owner, std::uint32_t number);
// Text 10, information icon, OK.
void showSuccessMessage(HWND owner);
// Text 48 with place code 9, no owner, error icon, OK: the dialog's run ended abnormally.
void showAbortMessage();
