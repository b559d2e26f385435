#include "PastedText.h"

#include <cstring>

#include "NarrowTextRewrite.h"
#include "SecureWipe.h"

namespace {

using narrow_text::kVanishes;

// What a character becomes: itself, another character, or kVanishes.
char32_t typedForm(char32_t c) noexcept {
    switch (c) {
    case 0x0009:  // tab
    case 0x000A:  // line feed
    case 0x000B:  // vertical tab
    case 0x000C:  // form feed
    case 0x000D:  // carriage return
    case 0x0085:  // next line
    case 0x2028:  // line separator
    case 0x2029:  // paragraph separator
    case 0x00A0:  // no-break space
    case 0x2007:  // figure space
    case 0x202F:  // narrow no-break space
    case 0x3000:  // ideographic space
        return U' ';
    case 0x200B:  // zero-width space
    case 0x200C:  // zero-width non-joiner
    case 0x200D:  // zero-width joiner
    case 0x2060:  // word joiner
    case 0xFEFF:  // zero-width no-break space (byte order mark)
        return kVanishes;
    default:
        break;
    }
    if (c >= 0xFF01 && c <= 0xFF5E) c = c - 0xFF01 + 0x21;  // full-width ASCII forms
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    return c;
}

}  // namespace

std::size_t normalisePastedText(char16_t* text, std::size_t length) noexcept {
    if (text == nullptr) return 0;
    std::size_t out = 0;
    for (std::size_t in = 0; in < length; ++in) {
        const char16_t unit = text[in];
        // A surrogate is half of a character outside the basic plane, none of which the rule
        // changes.
        const char32_t form = (unit >= 0xD800 && unit <= 0xDFFF) ? unit : typedForm(unit);
        if (form != kVanishes) text[out++] = static_cast<char16_t>(form);
    }
    if (out < length) secureWipe(text + out, (length - out) * sizeof(char16_t));
    return out;
}

bool normalisePastedText(char* text) noexcept {
    return narrow_text::rewriteInPlace(text, typedForm);
}
