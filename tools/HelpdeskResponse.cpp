/*
 * Parses hexadecimal text into the administrator key and the challenge, computes the help desk's
 * response by encrypting the challenge with that key under triple DES in ECB mode without padding,
 * and formats bytes back as upper-case hex, either plain or in space-separated groups of four for
 * display. Both parsers go through parseHex. Key bytes and a parse of the wrong length are
 * cleansed with wipe before they are released. Callers may pass a null error pointer when they do
 * not want the message.
 */
#include "HelpdeskResponse.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace helpdesk {
namespace {

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, which parseHex reports as
// an error.
int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void setError(std::string* error, std::string message) {
    if (error != nullptr) *error = std::move(message);
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

}  // namespace

std::optional<std::basic_string<std::uint8_t>> parseHex(std::string_view text, std::size_t bytes,
                                                        std::string* error) {
    std::basic_string<std::uint8_t> out;
    // high holds the pending first digit of a byte, or -1 when there is none. Spaces and tabs are
    // skipped, so "3b 85" and "3B85" both give 0x3B 0x85.
    int high = -1;
    for (const char c : text) {
        if (c == ' ' || c == '\t') continue;
        const int value = digitValue(c);
        if (value < 0) {
            setError(error, std::string("'") + c + "' is not a hexadecimal digit");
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
        return std::nullopt;
    }
    // A bytes value of 0 accepts any length. Otherwise, with 8 bytes wanted and 7 parsed, the
    // message is "expected 16 hexadecimal digits, got 14".
    if (bytes != 0 && out.size() != bytes) {
        setError(error, "expected " + std::to_string(2 * bytes) + " hexadecimal digits, got " +
                            std::to_string(2 * out.size()));
        wipe(out.data(), out.size());
        return std::nullopt;
    }
    return out;
}

std::optional<AdminKey> parseAdminKey(std::string_view text, std::string* error) {
    auto bytes = parseHex(text, kAdminKeyBytes, error);
    if (!bytes) return std::nullopt;
    // parseHex has returned exactly kAdminKeyBytes bytes. The temporary copy is wiped once they
    // have been moved into the key.
    AdminKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    wipe(bytes->data(), bytes->size());
    return key;
}

std::optional<Block> parseChallenge(std::string_view text, std::string* error) {
    const auto bytes = parseHex(text, kChallengeBytes, error);
    if (!bytes) return std::nullopt;
    Block challenge{};
    std::copy(bytes->begin(), bytes->end(), challenge.begin());
    return challenge;
}

std::optional<Block> computeResponse(const AdminKey& key, const Block& challenge) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    if (!context) return std::nullopt;
    Block response{};
    int produced = 0;
    int finished = 0;
    // With padding off, the challenge encrypts to one block of the same size. If any step fails,
    // or the output length differs from the Block size, the partial output is wiped and nullopt is
    // returned.
    if (EVP_EncryptInit_ex(context.get(), EVP_des_ede3_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_EncryptUpdate(context.get(), response.data(), &produced, challenge.data(),
                          static_cast<int>(challenge.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), response.data() + produced, &finished) != 1 ||
        produced + finished != static_cast<int>(response.size())) {
        wipe(response.data(), response.size());
        return std::nullopt;
    }
    return response;
}

std::string toHex(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        // The high nibble comes before the low one, so the byte 0x5A gives "5A".
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return out;
}

std::string formatGrouped(const Block& block) {
    const std::string digits = toHex(block.data(), block.size());
    std::string out;
    // Four digits per group with a single space between groups, so "0123456789ABCDEF" becomes
    // "0123 4567 89AB CDEF".
    for (std::size_t i = 0; i < digits.size(); i += 4) {
        if (!out.empty()) out.push_back(' ');
        out.append(digits, i, 4);
    }
    return out;
}

void wipe(void* bytes, std::size_t count) noexcept {
    // OPENSSL_cleanse zeroes the bytes in a way the compiler cannot optimise away. A null pointer
    // or a zero count does nothing.
    if (bytes != nullptr && count != 0) OPENSSL_cleanse(bytes, count);
}

}  // namespace helpdesk
