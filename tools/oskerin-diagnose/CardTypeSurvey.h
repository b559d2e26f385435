#pragma once
// Every card type of the smart card database whose ATR pattern matches a card, with the card
// module file each names: what an administrator needs when the card type the tool looks for
// is not there (registered for another module, say).

#include <cstdint>
#include <string>
#include <vector>

struct SurveyedCardType {
    std::string name;
    std::string moduleFile;  // the "80000001" value; "" when it cannot be read
};

// The card types in `databaseRoot` whose ATR and ATRMask match `atr` (the tool's rule:
// three values of one length, the card's ATR masked equals the registered one), in the
// database's order. Empty when the database cannot be read.
std::vector<SurveyedCardType> cardTypesMatchingAtr(const std::string& databaseRoot,
                                                   const std::uint8_t* atr, std::uint32_t atrLen);
