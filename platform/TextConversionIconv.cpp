#include <errno.h>
#include <iconv.h>
#include <langinfo.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "MemoryWipe.h"

#include "TextConversion.h"

namespace platform {
namespace {
// UTF-16 in the machine's byte order, without a byte-order mark.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr char kUtf16[] = "UTF-16LE";
#else
constexpr char kUtf16[] = "UTF-16BE";
#endif

bool convert(const char* to, const char* from, const char* in, std::size_t inBytes,
             std::vector<char>& out) {
    out.assign(inBytes * 4 + 8, '\0');  // before the descriptor, which a throw would leak
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char* src = const_cast<char*>(in);
    std::size_t srcLeft = inBytes;
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    const std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    const bool ok = rc != static_cast<std::size_t>(-1) &&
                    iconv(cd, nullptr, nullptr, &dst, &dstLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    if (!ok) return false;
    out.resize(out.size() - dstLeft);
    return true;
}
}  // namespace

bool narrowToWide(const char* text, std::u16string& out) {
    if (text == nullptr) return false;
    std::vector<char> bytes;
    // Names from pcsc-lite and the directory database are UTF-8 (see the header).
    if (!convert(kUtf16, "UTF-8", text, std::strlen(text), bytes)) return false;
    out.assign(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
    return true;
}

bool wideToNarrow(const char16_t* text, std::string& out) {
    if (text == nullptr) return false;
    std::size_t units = 0;
    while (text[units] != u'\0') ++units;
    std::vector<char> bytes;
    if (!convert(nl_langinfo(CODESET), kUtf16, reinterpret_cast<const char*>(text), units * 2,
                 bytes)) {
        return false;
    }
    out.assign(bytes.data(), bytes.size());
    return true;
}

std::size_t decodeNarrowCharacter(const char* text, char32_t& c) noexcept {
    static_assert(sizeof(wchar_t) == sizeof(char32_t), "wchar_t holds a code point");
    c = 0;
    if (text == nullptr || *text == '\0') return 0;
    std::mbstate_t state{};
    wchar_t wide = 0;
    // At most one character's worth of bytes is looked at; the NUL ends the text earlier.
    const std::size_t n = std::mbrtowc(&wide, text, strnlen(text, MB_CUR_MAX), &state);
    zeroMemory(&state, sizeof state);
    if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) return 0;
    c = static_cast<char32_t>(wide);
    zeroMemory(&wide, sizeof wide);
    return n;
}
}  // namespace platform
