#include "CodeFormat.h"

#include <cstddef>

namespace {
// Digits of `value` in `base`, most significant first.
std::u16string digitsOf(std::uint64_t value, unsigned base, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::u16string out;
    do {
        out.insert(out.begin(), static_cast<char16_t>(digits[value % base]));
        value /= base;
    } while (value != 0);
    return out;
}

// One conversion of `code` as `kind` ('d', 'u', 'x', 'X'), padded to `width`.
std::u16string convert(std::uint32_t code, char16_t kind, bool zeroPad, std::size_t width) {
    bool negative = false;
    std::uint64_t magnitude = code;
    if (kind == u'd') {
        // "%d" reads the 32-bit code as a signed int, as printf would.
        const auto signedCode = static_cast<std::int32_t>(code);
        negative = signedCode < 0;
        magnitude = negative ? -static_cast<std::int64_t>(signedCode) : signedCode;
    }
    const unsigned base = (kind == u'x' || kind == u'X') ? 16 : 10;
    std::u16string digits = digitsOf(magnitude, base, kind == u'X');
    const std::size_t used = digits.size() + (negative ? 1 : 0);
    const std::size_t pad = width > used ? width - used : 0;
    if (zeroPad) {
        digits.insert(0, pad, u'0');
        if (negative) digits.insert(digits.begin(), u'-');
    } else {
        if (negative) digits.insert(digits.begin(), u'-');
        digits.insert(0, pad, u' ');
    }
    return digits;
}
}  // namespace

std::u16string formatCodes(const char16_t* format, std::initializer_list<std::uint32_t> codes) {
    std::u16string out;
    if (format == nullptr) return out;
    const std::uint32_t* next = codes.begin();
    const char16_t* p = format;
    while (*p != u'\0') {
        if (*p != u'%') {
            out.push_back(*p++);
            continue;
        }
        if (p[1] == u'%') {
            out.push_back(u'%');
            p += 2;
            continue;
        }
        // Parse "%[0][w[w]]c"; anything else stays text.
        const char16_t* q = p + 1;
        const bool zeroPad = *q == u'0';
        if (zeroPad) ++q;
        std::size_t width = 0;
        for (int n = 0; n < 2 && *q >= u'0' && *q <= u'9'; ++n, ++q) {
            width = width * 10 + static_cast<std::size_t>(*q - u'0');
        }
        const char16_t kind = *q;
        const bool known = kind == u'd' || kind == u'u' || kind == u'x' || kind == u'X';
        if (!known || next == codes.end()) {
            out.push_back(*p++);  // the '%' itself; the rest is copied by the loop
            continue;
        }
        out += convert(*next++, kind, zeroPad, width);
        p = q + 1;
    }
    return out;
}
