#include "CardTypeSurvey.h"

#include <cstring>

#include "AtrSize.h"
#include "SmartCardDatabase.h"

namespace {
constexpr std::uint32_t kNameCapacity = 1024;
constexpr std::uint32_t kModuleNameCapacity = 4096;

bool atrMatches(const platform::SmartCardDbKey& cardType, const std::uint8_t* atr,
                std::uint32_t atrLen) {
    std::uint8_t registered[platform::kMaxAtrBytes] = {};
    std::uint8_t mask[platform::kMaxAtrBytes] = {};
    std::uint32_t registeredLen = platform::kMaxAtrBytes;
    std::uint32_t maskLen = platform::kMaxAtrBytes;
    if (!cardType.queryValue("ATR", registered, &registeredLen) ||
        !cardType.queryValue("ATRMask", mask, &maskLen)) {
        return false;
    }
    if (atrLen != registeredLen || atrLen != maskLen) return false;
    for (std::uint32_t i = 0; i < atrLen; ++i) {
        if ((atr[i] & mask[i]) != registered[i]) return false;
    }
    return true;
}
}  // namespace

std::vector<SurveyedCardType> cardTypesMatchingAtr(const std::string& databaseRoot,
                                                   const std::uint8_t* atr, std::uint32_t atrLen) {
    std::vector<SurveyedCardType> found;
    try {
        platform::SmartCardDbKey database;
        if (!database.openRoot(databaseRoot.c_str())) return found;
        char name[kNameCapacity];
        for (std::uint32_t index = 0; database.enumCardType(index, name, kNameCapacity); ++index) {
            platform::SmartCardDbKey cardType;
            if (!cardType.openCardType(database, name)) continue;
            if (!atrMatches(cardType, atr, atrLen)) continue;
            char moduleName[kModuleNameCapacity + 1] = {};
            std::uint32_t size = kModuleNameCapacity;
            const bool read =
                cardType.queryValue("80000001", reinterpret_cast<std::uint8_t*>(moduleName), &size);
            found.push_back(
                {name, read ? std::string(moduleName, strnlen(moduleName, size)) : std::string()});
        }
    } catch (...) {
        // Out of memory: what was found so far.
    }
    return found;
}
