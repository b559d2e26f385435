#include "CardListing.h"

#include <cstring>
#include <new>
#include <string>

#include "Pcsc.h"
#include "SmartCardDatabase.h"

namespace platform {
namespace {
// Largest card type name: one file name component.
constexpr std::uint32_t kNameCapacity = 256;

bool matches(const std::uint8_t* card, std::size_t cardLength, const SmartCardDbKey& type) {
    std::uint8_t registered[kMaxAtrBytes] = {};
    std::uint32_t registeredLength = sizeof registered;
    if (!type.queryValue("ATR", registered, &registeredLength)) return false;
    if (card == nullptr) return true;  // no ATR given: every card type
    if (registeredLength != cardLength) return false;

    // The mask is optional. One that cannot be read (absent, unreadable or larger than an
    // ATR) is treated as absent, which asks for the stricter test: equal bytes.
    std::uint8_t mask[kMaxAtrBytes];
    std::uint32_t maskLength = sizeof mask;
    if (!type.queryValue("ATRMask", mask, &maskLength)) {
        std::memset(mask, 0xFF, sizeof mask);
        maskLength = registeredLength;
    }
    if (maskLength != registeredLength) return false;
    for (std::size_t i = 0; i < cardLength; ++i) {
        if ((card[i] & mask[i]) != (registered[i] & mask[i])) return false;
    }
    return true;
}
}  // namespace

std::size_t atrLength(const std::uint8_t* atr) {
    if (atr == nullptr) return 0;
    // atr[0] is TS, atr[1] T0: high nibble Y1 announces TA1..TD1, low nibble K historical bytes.
    std::size_t last = 1;  // index of the last interface byte read so far (T0 to begin with)
    std::uint8_t y = atr[1] >> 4;
    const std::size_t historical = atr[1] & 0x0F;
    bool tck = false;
    for (;;) {
        last += ((y & 0x1) != 0) + ((y & 0x2) != 0) + ((y & 0x4) != 0);
        if ((y & 0x8) == 0) break;
        ++last;  // TDi
        if (last >= kMaxAtrBytes) return 0;
        const std::uint8_t td = atr[last];
        if ((td & 0x0F) != 0) tck = true;  // a protocol other than T=0: TCK follows
        y = td >> 4;
    }
    const std::size_t length = last + 1 + historical + (tck ? 1 : 0);
    return length <= kMaxAtrBytes ? length : 0;
}

ResultCode listCardsByAtr(const char* root, const std::uint8_t* atr, char* names,
                          std::uint32_t* length) noexcept {
    if (length == nullptr) return scard::E_INVALID_PARAMETER;
    std::size_t cardLength = 0;
    if (atr != nullptr) {
        cardLength = atrLength(atr);
        if (cardLength == 0) return scard::E_INVALID_ATR;
    }
    try {
        std::string list;
        SmartCardDbKey database;
        if (database.openRoot(root)) {
            char name[kNameCapacity];
            for (std::uint32_t i = 0; database.enumCardType(i, name, sizeof name); ++i) {
                SmartCardDbKey type;
                if (!type.openCardType(database, name)) continue;
                if (!matches(atr, cardLength, type)) continue;
                // A name that is not text (SmartCardDatabase.h) cannot be the card's name: it
                // is passed over like a card type whose ATR cannot be read, so that a later
                // card type with a usable name is listed first.
                std::u16string wide;
                if (!cardTypeNameToWide(name, wide)) continue;
                list.append(name);
                list.push_back('\0');
            }
        }
        if (list.empty()) list.push_back('\0');  // an empty list is two NULs, as on Windows
        list.push_back('\0');

        const auto needed = static_cast<std::uint32_t>(list.size());
        if (names == nullptr) {
            *length = needed;
            return scard::S_SUCCESS;
        }
        if (*length < needed) {
            *length = needed;
            return scard::E_INSUFFICIENT_BUFFER;
        }
        std::memcpy(names, list.data(), needed);
        *length = needed;
        return scard::S_SUCCESS;
    } catch (const std::bad_alloc&) {
        return scard::E_NO_MEMORY;
    }
}

}  // namespace platform

#if !defined(_WIN32)
// pcsc-lite has no card listing; on Windows winscard.dll has its own.
extern "C" LONG SCardListCardsA(SCARDCONTEXT /*hContext*/, LPCBYTE pbAtr,
                                const void* rgguidInterfaces, DWORD cguidInterfaceCount,
                                LPSTR mszCards, LPDWORD pcchCards) {
    if (pcchCards == nullptr || rgguidInterfaces != nullptr || cguidInterfaceCount != 0) {
        return static_cast<LONG>(scard::E_INVALID_PARAMETER);
    }
    std::uint32_t length = static_cast<std::uint32_t>(*pcchCards);
    const ResultCode result = platform::listCardsByAtr(nullptr, pbAtr, mszCards, &length);
    if (result == scard::S_SUCCESS || result == scard::E_INSUFFICIENT_BUFFER) *pcchCards = length;
    return static_cast<LONG>(result);
}
#endif
