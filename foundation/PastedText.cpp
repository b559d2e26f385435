#include "PastedText.h"

#include <cstring>

#include "SecureWipe.h"
#include "TextConversion.h"

namespace {

constexpr char32_t kVanishes = 0xFFFFFFFF;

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
    if (text == nullptr) return false;
    char* out = text;
    const char* in = text;
    while (*in != '\0') {
        char32_t c = static_cast<unsigned char>(*in);
        const std::size_t n = c < 0x80 ? 1 : platform::decodeNarrowCharacter(in, c);
        if (n == 0) {
            *out++ = *in++;  // a byte that forms no character: left for the rule to refuse
            continue;
        }
        const char32_t form = typedForm(c);
        if (form == kVanishes) {
            in += n;
        } else if (form != c) {
            *out++ = static_cast<char>(form);  // every changed form is ASCII
            in += n;
        } else {
            for (std::size_t i = 0; i < n; ++i) *out++ = *in++;
        }
    }
    const std::size_t freed = static_cast<std::size_t>(in - out);
    *out = '\0';
    if (freed != 0) secureWipe(out + 1, freed);
    return true;
}
