#pragma once
// Rewrites a NUL-terminated text in the locale's 8-bit encoding in place, one character at a
// time, and wipes the bytes the rewrite frees (the texts are secrets: responses). Serves the
// response rule's folding of full-width forms and the rule for pasted text.

#include <cstddef>

#include "SecureWipe.h"
#include "TextConversion.h"

namespace narrow_text {

// What a `form` gives for a character that is to vanish.
inline constexpr char32_t kVanishes = 0xFFFFFFFF;

// `form(c)` gives each character's new form: itself (its bytes are kept), kVanishes, or an
// ASCII character. A byte that forms no character is kept, for the caller's rule to refuse.
// False for a null text. Never throws.
template <typename Form>
bool rewriteInPlace(char* text, Form form) noexcept {
    if (text == nullptr) return false;
    char* out = text;
    const char* in = text;
    while (*in != '\0') {
        char32_t c = static_cast<unsigned char>(*in);
        const std::size_t n = c < 0x80 ? 1 : platform::decodeNarrowCharacter(in, c);
        if (n == 0) {
            *out++ = *in++;
            continue;
        }
        const char32_t to = form(c);
        if (to == kVanishes) {
            in += n;
        } else if (to != c) {
            *out++ = static_cast<char>(to);  // every changed form is ASCII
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

}  // namespace narrow_text
