// The ATR as a card (or a lying service) hands it over: the length rule, and the card
// listing by ATR and mask and the registration look-up against one registered card type,
// each checked against its rule written out plainly here.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CardListing.h"
#include "FuzzInput.h"
#include "PlatformPaths.h"
#include "RegAtrCardName.h"

namespace {
using Bytes = std::vector<std::uint8_t>;

// A database of one card type, "Card", whose values each input writes anew.
const std::string& root() {
    static const std::string path = [] {
        const std::string dir = fuzzScratchDirectory();
        if (::mkdir((dir + "/Card").c_str(), 0700) != 0) std::abort();
        return dir;
    }();
    return path;
}

void put(const std::string& value, const Bytes& bytes, bool present) {
    const std::string path = root() + "/Card/" + value;
    ::unlink(path.c_str());
    if (!present) return;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The ATR's length by ISO/IEC 7816-3, without reading beyond `limit` bytes; 0 when it
// runs past them.
std::size_t expectedLength(const std::uint8_t* atr, std::size_t limit) {
    std::size_t next = 2;  // after TS and T0
    std::uint8_t y = atr[1] >> 4;
    bool tck = false;
    for (;;) {
        for (int bit = 0; bit < 3; ++bit) next += (y >> bit) & 1;
        if ((y & 0x8) == 0) break;
        if (next >= limit) return 0;
        const std::uint8_t td = atr[next++];
        if ((td & 0x0F) != 0) tck = true;
        y = td >> 4;
    }
    const std::size_t length = next + (atr[1] & 0x0F) + (tck ? 1 : 0);
    return length <= limit ? length : 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t shape = in.byte();
    const Bytes registered = in.bytes(in.byte() % 40);
    const Bytes mask = in.bytes(in.byte() % 40);
    const bool maskPresent = (shape & 1) == 0;
    // The card's ATR in the 33-byte block callers hand over; the rest of the input.
    std::uint8_t block[platform::kMaxAtrBytes] = {};
    const Bytes card = in.bytes(platform::kMaxAtrBytes);
    std::copy(card.begin(), card.end(), block);

    const std::size_t length = platform::atrLength(block);
    if (length != expectedLength(block, platform::kMaxAtrBytes)) std::abort();

    put("80000001", Bytes(platform::kCardModuleFileName,
                          platform::kCardModuleFileName + std::strlen(platform::kCardModuleFileName)),
        true);
    put("ATR", registered, true);
    put("ATRMask", mask, maskPresent);

    // The listing: same length, (card AND mask) == (registered AND mask); a missing mask
    // asks for equal bytes; a mask of another length never matches.
    char names[64] = {};
    std::uint32_t capacity = sizeof names;
    const ResultCode listed = platform::listCardsByAtr(root().c_str(), block, names, &capacity);
    if (length == 0) {
        if (listed != scard::E_INVALID_ATR) std::abort();
    } else {
        if (listed != scard::S_SUCCESS) std::abort();
        // A mask larger than an ATR cannot be read and counts as absent.
        const bool maskRead = maskPresent && mask.size() <= platform::kMaxAtrBytes;
        bool match = registered.size() == length && (!maskRead || mask.size() == length);
        for (std::size_t i = 0; match && i < length; ++i) {
            const std::uint8_t m = maskRead ? mask[i] : 0xFF;
            match = (block[i] & m) == (registered[i] & m);
        }
        const std::string expected = match ? std::string("Card\0\0", 6) : std::string("\0\0", 2);
        if (std::string(names, capacity) != expected) std::abort();
    }

    // The registration look-up: the ATR with the length the card gave, the mask required,
    // the registered ATR compared unmasked, at most 32 bytes each.
    const std::uint32_t given = static_cast<std::uint32_t>(shape >> 1) % (platform::kMaxAtrBytes + 1);
    RegAtrCardName lookup(root());
    const bool found = lookup.findCardName(block, given);
    bool match = maskPresent && registered.size() == given && mask.size() == given && given <= 32;
    for (std::size_t i = 0; match && i < given; ++i) match = (block[i] & mask[i]) == registered[i];
    if (found != match) std::abort();
    if (found != (lookup.getFoundName() != nullptr)) std::abort();
    return 0;
}
