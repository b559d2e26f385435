#include "ChallengeText.h"

#include <cstring>

#include "SecureWipe.h"
#include "TextConversion.h"

namespace {
constexpr char kDigits[] = "0123456789ABCDEF";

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
    if (length % 4 != 0 || length + length / 4 > kChallengeTextArea) return false;
    char* pos = text;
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
    if (text == nullptr) return false;
    char* out = text;
    const char* in = text;
    while (*in != '\0') {
        char32_t c = 0;
        const std::size_t n = static_cast<unsigned char>(*in) < 0x80
                                  ? 0
                                  : platform::decodeNarrowCharacter(in, c);
        const char ascii = n == 0 ? '\0' : asciiForm(c);
        if (n == 0) {
            *out++ = *in++;  // ASCII, or a byte that forms no character: left to the check
        } else if (ascii != '\0') {
            *out++ = ascii;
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

bool parseResponseText(char* text, std::uint8_t* response) {
    if (text == nullptr || response == nullptr || text[0] == '\0') return false;
    if (!foldFullWidthForms(text) || !removeSpaces(text)) return false;
    if (std::strlen(text) != 2 * kResponseBytes) return false;
    return hexToBytes(text, response);
}
