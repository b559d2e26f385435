/*
 * Looks up numbered texts in the UTF-16 string table and returns them either as UTF-16 or
 * converted to the process's 8-bit encoding. Formatting fills in the codes while the text is still
 * UTF-16 (formatWideWith), and any conversion happens only afterwards (formatWith). The failure
 * variants put the place code from placeCodeOf ahead of the error value. A text that cannot be
 * converted comes out as an empty string rather than an error.
 */
#include "Messages.h"

#include <initializer_list>

#include "CodeFormat.h"
#include "MessageTable.h"
#include "TextConversion.h"

namespace {
// Any failure of wideToNarrow gives an empty string, never a partly converted one.
std::string toNarrow(const std::u16string& text) {
    std::string out;
    if (!platform::wideToNarrow(text.c_str(), out)) return std::string();
    return out;
}

// Formatting happens on the UTF-16 text, before the conversion, so that no byte of a
// multi-byte character is ever taken for a '%'.
std::u16string formatWideWith(std::uint32_t number, std::initializer_list<std::uint32_t> codes) {
    const char16_t* format = findMessageText(number);
    // A number missing from the table falls back to "%d", which takes only the first code: number
    // 99 with place code 4 and error value 0x80100069 gives "4".
    return formatCodes(format != nullptr ? format : u"%d", codes);
}

std::string formatWith(std::uint32_t number, std::initializer_list<std::uint32_t> codes) {
    return toNarrow(formatWideWith(number, codes));
}
}  // namespace

std::string loadMessage(std::uint32_t number) {
    const char16_t* text = findMessageText(number);
    return text != nullptr ? toNarrow(text) : std::string();
}

std::string formatCodeMessage(std::uint32_t number, std::uint32_t placeCode) {
    return formatWith(number, {placeCode});
}

std::string formatCodeMessage(std::uint32_t number, std::uint32_t placeCode,
                              std::uint32_t errorValue) {
    return formatWith(number, {placeCode, errorValue});
}

std::string formatFailureMessage(message::Number failure, std::uint32_t errorValue) {
    return formatCodeMessage(failure, message::placeCodeOf(failure), errorValue);
}

std::string formatFailureMessage(message::Number failure) {
    return formatCodeMessage(failure, message::placeCodeOf(failure));
}

std::u16string messageText(std::uint32_t number) {
    const char16_t* text = findMessageText(number);
    return text != nullptr ? std::u16string(text) : std::u16string();
}

std::u16string failureMessageText(message::Number failure, std::uint32_t errorValue) {
    return formatWideWith(failure, {message::placeCodeOf(failure), errorValue});
}

std::u16string failureMessageText(message::Number failure) {
    return formatWideWith(failure, {message::placeCodeOf(failure)});
}
