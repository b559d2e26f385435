/*
 * Converts between bytes and the hexadecimal texts of the challenge and the response. The
 * challenge path is bytesToHex, then groupByFour. The response path is parseResponseText, which
 * folds full-width forms, deletes spaces, checks for exactly 16 digits and then decodes them with
 * hexToBytes. Each step works in place on the caller's buffer.
 */
#include "ChallengeText.h"

#include <cstring>

#include "NarrowTextRewrite.h"

namespace {
constexpr char kDigits[] = "0123456789ABCDEF";

// Lower-case letters are made upper case first, so 'b' gives 11, while 'g' becomes 'G', which is
// not in kDigits and gives -1.
int digitValue(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (int i = 0; i < 16; ++i) {
        if (kDigits[i] == c) return i;
    }
    return -1;
}

// The ASCII form of a full-width hexadecimal digit or of the ideographic space; NUL for any
// other character.
char asciiForm(char32_t c) {
    if (c == 0x3000) return ' ';
    if (c >= 0xFF10 && c <= 0xFF19) return static_cast<char>('0' + (c - 0xFF10));
    if (c >= 0xFF21 && c <= 0xFF26) return static_cast<char>('A' + (c - 0xFF21));
    if (c >= 0xFF41 && c <= 0xFF46) return static_cast<char>('a' + (c - 0xFF41));
    return '\0';
}
}  // namespace

bool bytesToHex(const std::uint8_t* bytes, char* out) {
    if (bytes == nullptr || out == nullptr) return false;
    for (std::size_t i = 0; i < kChallengeBytes; ++i) {
        // The high nibble is written first: 0x3F gives "3F".
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    out[2 * kChallengeBytes] = '\0';
    return true;
}

bool groupByFour(char* text) {
    if (text == nullptr) return false;
    // The text lives in a 100-byte area; never look past it for the NUL.
    const std::size_t length = strnlen(text, kChallengeTextArea);
    // For example, 16 characters grow by 3 spaces to 19, plus a NUL, which fits the 100 bytes;
    // length/4 counts one more than the spaces needed, which covers the NUL.
    if (length % 4 != 0 || length + length / 4 > kChallengeTextArea) return false;
    char* pos = text;
    // Each pass steps over four characters and shifts the rest, NUL included, one place right to
    // open a slot, so "0123456789ABCDEF" ends as "0123 4567 89AB CDEF".
    while (std::strlen(pos) > 4) {
        pos += 4;
        std::memmove(pos + 1, pos, std::strlen(pos) + 1);
        *pos = ' ';
        ++pos;
    }
    return true;
}

bool removeSpaces(char* text) {
    if (text == nullptr) return false;
    char* out = text;
    for (const char* in = text; *in != '\0'; ++in) {
        if (*in != ' ') *out++ = *in;
    }
    *out = '\0';
    return true;
}

bool hexToBytes(const char* text, std::uint8_t* out) {
    if (text == nullptr || out == nullptr) return false;
    const std::size_t length = std::strlen(text);
    if (length % 2 != 0 || length / 2 > kResponseBytes) return false;
    for (std::size_t i = 0; i < length; i += 2) {
        const int high = digitValue(text[i]);
        const int low = digitValue(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

bool foldFullWidthForms(char* text) {
    return narrow_text::rewriteInPlace(text, [](char32_t c) noexcept -> char32_t {
        // ASCII characters are kept untouched; asciiForm turns U+FF21 into 'A', and a NUL from it
        // means the character is kept.
        const char ascii = c < 0x80 ? '\0' : asciiForm(c);
        return ascii != '\0' ? static_cast<char32_t>(ascii) : c;
    });
}

bool parseResponseText(char* text, std::uint8_t* response) {
    if (text == nullptr || response == nullptr || text[0] == '\0') return false;
    if (!foldFullWidthForms(text) || !removeSpaces(text)) return false;
    // Checked after the spaces are gone, so "0123 4567 89ab cdef" passes with its 16 digits.
    if (std::strlen(text) != 2 * kResponseBytes) return false;
    return hexToBytes(text, response);
}
