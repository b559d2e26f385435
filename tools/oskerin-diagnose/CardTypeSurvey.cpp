/*
 * Opens the smart card database root and walks its card types by index until enumCardType fails.
 * It keeps each type whose ATR pattern matches the card, with that type's "80000001" value as the
 * module file. A root that cannot be opened gives an empty list.
 */
#include "CardTypeSurvey.h"

#include <cstring>

#include "RegAtrCardName.h"
#include "SmartCardDatabase.h"

namespace {
constexpr std::uint32_t kNameCapacity = 1024;
constexpr std::uint32_t kModuleNameCapacity = 4096;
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
            if (!cardTypeMatchesAtr(cardType, atr, atrLen)) continue;
            // One byte beyond the capacity stays zero, and strnlen stops at the first zero within
            // the size read, so a value with no terminator still ends inside the buffer.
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
