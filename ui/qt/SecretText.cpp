#include "SecretText.h"

#include <climits>
#include <cstdint>
#include <cwchar>

#include <QChar>

#include "QV_RVException.h"
#include "SecureWipe.h"

namespace {

static_assert(sizeof(wchar_t) == sizeof(char32_t), "wchar_t holds a code point");

// A secret block that is wiped and given back on every way out.
struct ScratchBlock {
    explicit ScratchBlock(std::uint32_t n) : size(n), bytes(allocateSecretBlock(n)) {}
    ~ScratchBlock() { releaseSecretBlock(bytes, size); }
    ScratchBlock(const ScratchBlock&) = delete;
    ScratchBlock& operator=(const ScratchBlock&) = delete;
    std::uint32_t size;
    std::uint8_t* bytes;
};

}  // namespace

std::size_t encodeLocalCharacter(char32_t c, char* out) noexcept {
    if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    // The C library's own conversion for the locale, one character at a time, straight into
    // `out`: iconv would pass the text through buffers of its own and free them unwiped.
    std::mbstate_t state{};
    wchar_t wide = static_cast<wchar_t>(c);
    const std::size_t n = std::wcrtomb(out, wide, &state);
    secureWipe(&wide, sizeof wide);
    secureWipe(&state, sizeof state);
    return n == static_cast<std::size_t>(-1) ? 0 : n;
}

QV_BinaryBuffer secretLocalBytes(const QString& text) {
    if (text.isEmpty()) return QV_BinaryBuffer();
    // Qt's own toLocal8Bit builds the bytes in arrays of its own and frees all but the one it
    // returns without wiping them (and on Unix gives UTF-8 whatever the locale). Each character
    // is encoded here straight into memory we hand over; a UTF-16 unit never gives more than
    // one character's bytes.
    const qsizetype units = text.size();
    if (units > static_cast<qsizetype>(UINT32_MAX / MB_LEN_MAX)) {
        throw QV_RVException("COskerinDlg::readField", scard::E_NO_MEMORY);
    }
    ScratchBlock scratch(static_cast<std::uint32_t>(units * MB_LEN_MAX));
    if (scratch.bytes == nullptr) {
        throw QV_RVException("COskerinDlg::readField", scard::E_NO_MEMORY);
    }
    char* const start = reinterpret_cast<char*>(scratch.bytes);
    char* out = start;
    const QChar* const chars = text.constData();  // the field's own buffer: no copy
    for (qsizetype i = 0; i < units; ++i) {
        char32_t c = chars[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < units && chars[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(chars[i], chars[i + 1]);
            ++i;
        }
        const std::size_t n = encodeLocalCharacter(c, out);
        secureWipe(&c, sizeof c);
        if (n == 0) return QV_BinaryBuffer();  // the scratch block is wiped when it goes
        out += n;
    }
    // The exact length in a block of its own; the scratch block is wiped when it goes.
    return QV_BinaryBuffer(scratch.bytes, static_cast<std::uint32_t>(out - start));
}
