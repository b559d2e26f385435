#pragma once
// Bytes written as hexadecimal text in tests, and bytes shown as text in their messages.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// "3B 85 01", "3b8501" or "3B:85:01": hexadecimal digits of either case, with white space
// and colons between them. Any other character or an odd number of digits throws
// std::invalid_argument, so that a typo in a test cannot stand for other bytes.
inline Bytes hex(std::string_view text) {
    Bytes bytes;
    int high = -1;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ':') continue;
        int value = -1;
        if (c >= '0' && c <= '9') value = c - '0';
        if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
        if (value < 0) {
            throw std::invalid_argument("not a hex digit '" + std::string(1, c) + "' in \"" +
                                        std::string(text) + "\"");
        }
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    if (high >= 0) {
        throw std::invalid_argument("odd number of hex digits in \"" + std::string(text) + "\"");
    }
    return bytes;
}

// Upper-case digit pairs with `separator` between the bytes: "3B 85 01" by default.
inline std::string hexText(const std::uint8_t* bytes, std::size_t length,
                           std::string_view separator = " ") {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        if (i != 0) text += separator;
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

inline std::string hexText(const Bytes& bytes, std::string_view separator = " ") {
    return hexText(bytes.data(), bytes.size(), separator);
}

}  // namespace testsupport
