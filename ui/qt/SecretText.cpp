#include "SecretText.h"

#include <QStringEncoder>

#include "QV_RVException.h"
#include "SecureWipe.h"

namespace {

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

QV_BinaryBuffer secretLocalBytes(const QString& text) {
    if (text.isEmpty()) return QV_BinaryBuffer();
    // Qt's own toLocal8Bit builds the bytes in arrays of its own and frees all but the one it
    // returns without wiping them. The UTF-8 encoder writes straight into memory we hand it;
    // the System one does not (it converts into an array of its own and copies that). Qt 6
    // takes the locale's encoding to be UTF-8 on Unix, so both give the same bytes here.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    const qsizetype space = encoder.requiredSpace(text.size());
    if (space <= 0 || space > static_cast<qsizetype>(UINT32_MAX)) {
        throw QV_RVException("COskerinDlg::readField", scard::E_NO_MEMORY);
    }
    ScratchBlock scratch(static_cast<std::uint32_t>(space));
    if (scratch.bytes == nullptr) {
        throw QV_RVException("COskerinDlg::readField", scard::E_NO_MEMORY);
    }
    char* const start = reinterpret_cast<char*>(scratch.bytes);
    const char* const end = encoder.appendToBuffer(start, text);
    // The exact length in a block of its own; the scratch block is wiped when it goes.
    return QV_BinaryBuffer(scratch.bytes, static_cast<std::uint32_t>(end - start));
}
