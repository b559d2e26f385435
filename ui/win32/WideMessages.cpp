#include "WideMessages.h"

#include <initializer_list>

#include "CodeFormat.h"
#include "MessageTable.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "WCHAR is UTF-16");

namespace {
std::wstring toWchar(const std::u16string& text) {
    return std::wstring(text.begin(), text.end());
}

// As the 8-bit forms: a number the table does not hold is formatted as "%d".
std::wstring formatWith(std::uint32_t number, std::initializer_list<std::uint32_t> codes) {
    const char16_t* format = findMessageText(number);
    return toWchar(formatCodes(format != nullptr ? format : u"%d", codes));
}
}  // namespace

std::wstring wideMessage(std::uint32_t number) {
    const char16_t* text = findMessageText(number);
    return text != nullptr ? toWchar(text) : std::wstring();
}

std::wstring wideFailureMessage(message::Number failure, std::uint32_t errorValue) {
    return formatWith(failure, {message::placeCodeOf(failure), errorValue});
}

std::wstring wideFailureMessage(message::Number failure) {
    return formatWith(failure, {message::placeCodeOf(failure)});
}
