#pragma once
// Looks up, in the smart card database, the card type registered for the card module with
// the card's ATR, and holds that card type's name.

#include <cstdint>
#include <memory>
#include <string>

#include "PlatformPaths.h"

namespace platform {
class SmartCardDbKey;
}

// The card's ATR, masked with the card type's ATRMask, equals its registered ATR; all three of
// one length. False when the card type lacks either value or holds more than
// platform::kMaxAtrBytes. The rule of the look-up below and of the administrators' diagnosis.
bool cardTypeMatchesAtr(const platform::SmartCardDbKey& cardType, const std::uint8_t* atr,
                        std::uint32_t atrLen);

class RegAtrCardName {
public:
    // `databaseRoot` is the smart card database the look-up reads (the configured one unless
    // a test names another).
    explicit RegAtrCardName(std::string databaseRoot = platform::kSmartCardDatabaseRoot);
    RegAtrCardName(const RegAtrCardName&) = delete;
    RegAtrCardName& operator=(const RegAtrCardName&) = delete;
    virtual ~RegAtrCardName();

    // Walks the registered card types in order and takes the first one whose card module is
    // exactly platform::kCardModuleFileName and whose ATR equals the card's ATR masked with
    // its ATRMask (ATR, ATRMask and the card's ATR all of one length, at most
    // platform::kMaxAtrBytes, 33 bytes: cardTypeMatchesAtr). A card type whose name is not
    // text (platform::cardTypeNameToWide) does not match. True when a card type matched and
    // its name is now held. False, with no name
    // held, when none matched, the database or a card type could not be opened (which ends
    // the walk), or memory ran out. Never throws.
    bool findCardName(const std::uint8_t* atr, std::uint32_t atrLen) noexcept;
    // The name found by the last findCardName in the database's own form (SmartCardDatabase.h:
    // UTF-8 on Windows, as stored on Linux), NUL-terminated, or null. Valid until the next
    // findCardName or the object's destruction.
    const char* getFoundName() const noexcept { return foundName_.get(); }
    // The same name in UTF-16 (empty when none was found): the card's name for the card module.
    const std::u16string& getFoundNameW() const noexcept { return foundNameW_; }

private:
    // The walk of findCardName; throws std::bad_alloc when memory runs out.
    bool search(const std::uint8_t* atr, std::uint32_t atrLen);

    std::string databaseRoot_;
    std::unique_ptr<char[]> foundName_;
    std::u16string foundNameW_;
};
