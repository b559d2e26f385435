#include "RegAtrCardName.h"

#include <cstring>
#include <new>

#include "AtrSize.h"
#include "SmartCardDatabase.h"

namespace {
// Value names of a card type in the smart card database.
constexpr char kCardModuleValue[] = "80000001";  // SCARD_PROVIDER_CARD_MODULE
constexpr char kAtrValue[] = "ATR";
constexpr char kAtrMaskValue[] = "ATRMask";

constexpr std::uint32_t kNameCapacity = 1024;
constexpr std::uint32_t kModuleNameCapacity = 4096;

// The card type names exactly our card module: same bytes, same case, no directory part.
bool namesOurModule(const platform::SmartCardDbKey& cardType) {
    // One zero byte beyond the value, so the text always ends.
    char moduleName[kModuleNameCapacity + 1] = {};
    if (!cardType.queryText(kCardModuleValue, moduleName, sizeof moduleName)) return false;
    return std::strcmp(moduleName, platform::kCardModuleFileName) == 0;
}

}  // namespace

bool cardTypeMatchesAtr(const platform::SmartCardDbKey& cardType, const std::uint8_t* atr,
                        std::uint32_t atrLen) {
    std::uint8_t registered[platform::kMaxAtrBytes] = {};
    std::uint8_t mask[platform::kMaxAtrBytes] = {};
    std::uint32_t registeredLen = platform::kMaxAtrBytes;
    std::uint32_t maskLen = platform::kMaxAtrBytes;
    if (!cardType.queryValue(kAtrValue, registered, &registeredLen)) return false;
    if (!cardType.queryValue(kAtrMaskValue, mask, &maskLen)) return false;
    if (atrLen != registeredLen || atrLen != maskLen) return false;
    for (std::uint32_t i = 0; i < atrLen; ++i) {
        if ((atr[i] & mask[i]) != registered[i]) return false;  // the registered ATR as stored
    }
    return true;
}

RegAtrCardName::RegAtrCardName(std::string databaseRoot) : databaseRoot_(std::move(databaseRoot)) {}

RegAtrCardName::~RegAtrCardName() = default;

bool RegAtrCardName::findCardName(const std::uint8_t* atr, std::uint32_t atrLen) noexcept {
    foundName_.reset();
    foundNameW_.clear();
    if (atr == nullptr && atrLen != 0) return false;
    try {
        return search(atr, atrLen);
    } catch (...) {
        // The walk's own allocations (the database's listing, paths, the name's conversion)
        // ran out of memory: no card type could be found.
        foundName_.reset();
        foundNameW_.clear();
        return false;
    }
}

bool RegAtrCardName::search(const std::uint8_t* atr, std::uint32_t atrLen) {
    platform::SmartCardDbKey database;
    if (!database.openRoot(databaseRoot_.c_str())) return false;

    char name[kNameCapacity];
    for (std::uint32_t index = 0;; ++index) {
        std::memset(name, 0, sizeof name);
        if (!database.enumCardType(index, name, kNameCapacity)) return false;  // end or failure

        platform::SmartCardDbKey cardType;
        // A card type that cannot be opened ends the walk; later ones are not tried.
        if (!cardType.openCardType(database, name)) return false;
        const bool matches = namesOurModule(cardType) && cardTypeMatchesAtr(cardType, atr, atrLen);
        cardType.close();
        if (!matches) continue;
        // A name that is not text could never become the card's name for the card module:
        // the entry is passed over like one whose values cannot be read.
        std::u16string wide;
        if (!platform::cardTypeNameToWide(name, wide)) continue;

        // The first match wins.
        const std::size_t length = std::strlen(name);
        std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
        if (!copy) return false;
        std::memcpy(copy.get(), name, length + 1);
        foundName_ = std::move(copy);
        foundNameW_ = std::move(wide);
        return true;
    }
}
