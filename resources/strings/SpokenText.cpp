/*
 * Builds the spoken forms of dialog texts, one UTF-16 code unit at a time. characterByCharacter
 * spells a grouped code, with spaces between the characters of a group and commas between groups.
 * withoutDecoration drops U+2500 to U+25FF characters and collapses white space.
 */
#include "SpokenText.h"

namespace spoken {

std::u16string characterByCharacter(std::u16string_view grouped) {
    std::u16string out;
    bool inGroup = false;
    for (const char16_t c : grouped) {
        if (c == u' ') {
            inGroup = false;
            continue;
        }
        // The separator goes before every character except the first. After a space inGroup is
        // false, so "AB CD" gives "A B, C D", and leading or repeated spaces add nothing.
        if (!out.empty()) out += inGroup ? u" " : u", ";
        out += c;
        inGroup = true;
    }
    return out;
}

namespace {

bool isDecoration(char16_t c) {
    // Box Drawing (U+2500), Block Elements (U+2580) and Geometric Shapes (U+25A0), up to U+25FF.
    return c >= 0x2500 && c <= 0x25FF;
}

bool isWhiteSpace(char16_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace

std::u16string withoutDecoration(std::u16string_view text) {
    bool decorated = false;
    std::u16string words;
    bool spacePending = false;
    for (const char16_t c : text) {
        if (isDecoration(c)) {
            decorated = true;
        } else if (isWhiteSpace(c)) {
            // Trailing white space only sets spacePending, which nothing then consumes, so the
            // result is trimmed.
            spacePending = !words.empty();
        } else {
            if (spacePending) words += u' ';
            spacePending = false;
            words += c;
        }
    }
    // A text with no decoration comes back as given, its white space untouched.
    return decorated ? words : std::u16string(text);
}

}  // namespace spoken
