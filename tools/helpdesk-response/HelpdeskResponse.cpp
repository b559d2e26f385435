/*
 * Turns hexadecimal text into keys and challenges, computes the response as one triple-DES ECB
 * block with OpenSSL's EVP interface, and formats bytes for output. parseChallenge cleans pasted
 * text and delegates the digit rule to parseResponseText, adding its own explanation when that
 * refuses. logSafe and terminalSafe escape untrusted text in two ways: percent escapes for audit
 * lines, and backslash escapes for messages shown on a terminal. Failure paths zero any partial
 * key or result before returning.
 */
#include "HelpdeskResponse.h"

#include "PastedText.h"
#include "TextConversion.h"

#include "MemoryWipe.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace helpdesk {
namespace {

// Either case is accepted; -1 marks any other character, including non-ASCII bytes.
int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only parseHexInto uses this wider set; parseHex skips spaces and tabs only.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }


// Lets unique_ptr release the EVP context on every return path of computeResponse.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

}  // namespace

// Needs exactly 2 * out.size() digits, with whitespace allowed anywhere. The position in the
// message is 1-based and counts whitespace: "a G" reports character 3. Any failure leaves out all
// zeros.
bool parseHexInto(std::string_view text, std::span<std::uint8_t> out, std::string* error) {
    const std::size_t wanted = 2 * out.size();
    std::size_t digits = 0;
    // Digits are counted past the area's end (without being stored) so that the message
    // can say how many there were.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isSpace(c)) continue;
        const int value = digitValue(c);
        if (value < 0) {
            platform::zeroMemory(out.data(), out.size());
            setError(error, "character " + std::to_string(i + 1) + " is not a hexadecimal digit");
            return false;
        }
        if (digits < wanted) {
            auto& byte = out[digits / 2];
            // An even digit overwrites the byte with its high nibble (clearing the low one), so
            // earlier contents do not matter. The odd digit ORs in the low nibble: "A5" gives
            // 0xA0, then 0xA5.
            byte = static_cast<std::uint8_t>(digits % 2 == 0 ? value << 4 : (byte | value));
        }
        ++digits;
    }
    // Too many digits fails too, after filling out, which is why it is zeroed here as well.
    if (digits != wanted) {
        platform::zeroMemory(out.data(), out.size());
        setError(error, "expected " + std::to_string(wanted) + " hexadecimal digits, got " +
                            std::to_string(digits));
        return false;
    }
    return true;
}

// Unlike parseHexInto, this returns a fresh buffer, skips only spaces and tabs, and names the
// offending character rather than its position.
std::optional<std::basic_string<std::uint8_t>> parseHex(std::string_view text, std::size_t bytes,
                                                        std::string* error) {
    std::basic_string<std::uint8_t> out;
    int high = -1;
    for (const char c : text) {
        if (c == ' ' || c == '\t') continue;
        const int value = digitValue(c);
        if (value < 0) {
            setError(error, std::string("'") + c + "' is not a hexadecimal digit");
            platform::zeroMemory(out.data(), out.size());
            return std::nullopt;
        }
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + value));
            high = -1;
        }
    }
    if (high >= 0) {
        setError(error, "odd number of hexadecimal digits");
        platform::zeroMemory(out.data(), out.size());
        return std::nullopt;
    }
    // bytes == 0 accepts any even count, including none: empty text gives an empty result.
    if (bytes != 0 && out.size() != bytes) {
        setError(error, "expected " + std::to_string(2 * bytes) + " hexadecimal digits, got " +
                            std::to_string(2 * out.size()));
        platform::zeroMemory(out.data(), out.size());
        return std::nullopt;
    }
    return out;
}

// parseHexInto has already zeroed the array on failure; reset only turns the result into nothing.
std::optional<AdminKey> parseAdminKey(std::string_view text, std::string* error) {
    // Parsed straight into the value handed back: no other copy of the key is made.
    std::optional<AdminKey> key(std::in_place);
    if (!parseHexInto(text, *key, error)) key.reset();
    return key;
}

// The text must be strictly shorter than the area so that the zero-initialised area keeps a
// terminating NUL for the C-string helpers that follow.
std::optional<Block> parseChallenge(std::string_view text, std::string* error) {
    char area[kResponseTextArea] = {};
    if (text.size() >= sizeof area) {
        setError(error, "that is far too long for a challenge (16 hexadecimal digits)");
        return std::nullopt;
    }
    std::memcpy(area, text.data(), text.size());
    // What a chat window's copy brings counts as what typing gives (tabs, line ends, no-break
    // and zero-width spaces, full-width forms); a longer line stays refused.
    normalisePastedText(area);
    std::optional<Block> challenge(std::in_place);
    if (parseResponseText(area, challenge->data())) return challenge;
    // parseResponseText has deleted the spaces: say what is left wrong.
    for (const char* c = area; *c != '\0'; ++c) {
        if (digitValue(*c) < 0) {
            // decodeNarrowCharacter gives the byte count of the character at c. The max with 1
            // makes a zero count still quote one byte, and terminalSafe escapes whatever it is.
            char32_t character = 0;  // the whole character, not its first byte
            const std::size_t bytes = std::max<std::size_t>(1, platform::decodeNarrowCharacter(c, character));
            setError(error, "\"" + terminalSafe(std::string(c, bytes)) +
                                "\" is not a hexadecimal digit; a challenge has only 0-9 and A-F");
            return std::nullopt;
        }
    }
    // Only digits remain here, so the count alone is wrong. For example, 15 digits gives "that is
    // 15 digits; ... a group is missing or short".
    const std::size_t digits = std::strlen(area);
    setError(error, "that is " + std::to_string(digits) +
                        " digits; a challenge has 16 (four groups of four), " +
                        (digits < 16 ? "a group is missing or short" : "there is a group too many"));
    return std::nullopt;
}

// Uses three-key DES EDE in ECB mode with no IV. With padding off, one block in gives one block
// out and Final adds nothing. The size check catches any other outcome.
std::optional<Block> computeResponse(const AdminKey& key, const Block& challenge) {
    // EVP_CIPHER_CTX_free cleanses the key schedule it made.
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    // A context that cannot be allocated gives nothing, the same as a cipher failure.
    if (!context) return std::nullopt;
    std::optional<Block> response(std::in_place);
    int produced = 0;
    int finished = 0;
    if (EVP_EncryptInit_ex(context.get(), EVP_des_ede3_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_EncryptUpdate(context.get(), response->data(), &produced, challenge.data(),
                          static_cast<int>(challenge.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), response->data() + produced, &finished) != 1 ||
        produced + finished != static_cast<int>(response->size())) {
        // Zeroes whatever part of the response was produced before the failing step.
        platform::zeroMemory(response->data(), response->size());
        return std::nullopt;
    }
    return response;
}

// The check value is the first kCheckValueBytes bytes of the enciphered zero block, in upper-case
// hex.
std::string checkValueText(const Block& encipheredZeros) {
    return toHex(encipheredZeros.data(), kCheckValueBytes);
}

// Keeps letters, digits and -._/: and turns every other byte into %XX. '%' itself becomes "%25",
// so the result is unambiguous; for example "a b" becomes "a%20b". Spaces therefore never appear
// inside a value, and a value cannot split an audit line.
std::string logSafe(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '/' || byte == ':') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kDigits[byte >> 4]);
            out.push_back(kDigits[byte & 0x0F]);
        }
    }
    return out;
}

namespace {
// The length of the well-formed UTF-8 sequence that starts at text[at] (shortest form, no
// surrogates, at most U+10FFFF), its code point in `point`; 0 when there is none.
std::size_t sequenceLength(std::string_view text, std::size_t at, std::uint32_t& point) {
    // Indexes relative to at. Continuation bytes are read only after the bounds check below, and
    // callers pass at < text.size().
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    point = 0;
    // Lead bytes C0, C1 and F5 to FF are refused outright. The overlong E0 and F0 forms and values
    // above U+10FFFF that start with F4 are caught by the range check after decoding.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        point = (point << 6) | (byte(i) & 0x3F);
    }
    // E0 80 80 decodes to 0 and is below 0x800, so it is refused. ED A0 80 is the surrogate U+D800
    // and F4 90 80 80 is 0x110000; both are refused as well.
    const std::uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
    return length;
}

// Code points that move or hide text on a terminal without being seen themselves: the C1
// controls, the line and paragraph separators and every format character (general category
// Cf, Unicode 15): bidirectional embeddings, overrides and isolates, zero-width characters,
// the byte order mark, invisible operators, tags.
bool invisibleOrControl(std::uint32_t point) {
    static constexpr std::uint32_t kRanges[][2] = {
        {0x0080, 0x009F}, {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C},
        {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x0890, 0x0891}, {0x08E2, 0x08E2},
        {0x180E, 0x180E}, {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x2064},
        {0x2066, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
        {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    };
    // Bounds are inclusive; a plain scan, since the table is short.
    for (const auto& range : kRanges) {
        if (point >= range[0] && point <= range[1]) return true;
    }
    return false;
}
}  // namespace

// Printable ASCII passes, with the backslash doubled so an escape in the output always comes from
// this function. Well-formed UTF-8 passes unless invisibleOrControl flags it. Every other byte,
// including C0 controls, DEL and stray UTF-8 bytes, becomes \xHH: an ESC byte turns into the four
// characters \x1B.
std::string terminalSafe(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::uint32_t point = 0;
        if (byte >= 0x20 && byte < 0x7F) {
            if (byte == '\\') out.push_back('\\');
            out.push_back(static_cast<char>(byte));
            ++i;
        } else if (const std::size_t length = sequenceLength(text, i, point); length > 0) {
            if (!invisibleOrControl(point)) {
                out.append(text.substr(i, length));
            } else {
                // \uXXXX, or \UXXXXXXXX beyond the first plane.
                const int digits = point > 0xFFFF ? 8 : 4;
                out += point > 0xFFFF ? "\\U" : "\\u";
                for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
                    out.push_back(kDigits[(point >> shift) & 0x0F]);
                }
            }
            i += length;
        } else {
            out += "\\x";
            out.push_back(kDigits[byte >> 4]);
            out.push_back(kDigits[byte & 0x0F]);
            ++i;
        }
    }
    return out;
}

// Two upper-case digits per byte with no separator; a count of 0 gives "".
std::string toHex(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return out;
}

void formatGroupedInto(const Block& block, char* out) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::size_t at = 0;
    for (std::size_t i = 0; i < block.size(); ++i) {
        // A space goes before each even-indexed byte except the first. An 8-byte block gives "0123
        // 4567 89AB CDEF", 19 characters, so out needs 20 bytes with the NUL.
        if (i != 0 && i % 2 == 0) out[at++] = ' ';
        out[at++] = kDigits[block[i] >> 4];
        out[at++] = kDigits[block[i] & 0x0F];
    }
    out[at] = '\0';
}

std::string formatGrouped(const Block& block) {
    // Exactly the 19 characters plus NUL that formatGroupedInto writes for an 8-byte block.
    char text[20];
    formatGroupedInto(block, text);
    return text;
}

}  // namespace helpdesk
