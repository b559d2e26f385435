/*
 * Converts Messages.h's UTF-16 texts to std::wstring unit by unit, which the static_assert makes
 * exact: no code page is involved.
 */
#include "WideMessages.h"

#include "Messages.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "WCHAR is UTF-16");

namespace {
std::wstring toWchar(const std::u16string& text) {
    return std::wstring(text.begin(), text.end());
}
}  // namespace

std::wstring wideMessage(std::uint32_t number) {
    return toWchar(messageText(number));
}

std::wstring wideFailureMessage(message::Number failure, std::uint32_t errorValue) {
    return toWchar(failureMessageText(failure, errorValue));
}

std::wstring wideFailureMessage(message::Number failure) {
    return toWchar(failureMessageText(failure));
}
