// The smart card database in the registry as register-card-types.sh wrote it with reg.exe:
// the look-up walks the real key in the registry's order and finds a card type with a
// Japanese name, read in UTF-16 whatever the ANSI code page (932 and 1252 both run).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QV_ICCard.h"
#include "RegAtrCardName.h"
#include "SmartCardDatabase.h"

namespace {
const std::uint8_t kT1Atr[] = {0x3B, 0x8A, 0x80, 0x01, 'Z',  'R',  'X',
                               0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x55};
const std::uint8_t kT0Atr[] = {0x3B, 0x05, 0x5A, 0x52, 0x58, 0x00, 0x42};
// "ZRX カード" as the database hands it over, in UTF-8.
constexpr char kJapaneseName[] = "ZRX \xE3\x82\xAB\xE3\x83\xBC\xE3\x83\x89";

class SmartCardRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        // The run's code page, for the log: the expectations are the same in each.
        std::printf("ANSI code page %u\n", ::GetACP());
    }
};
}  // namespace

TEST_F(SmartCardRegistry, CardTypesAndValuesAsTheRegistryHoldsThem) {
    platform::SmartCardDbKey database;
    ASSERT_TRUE(database.openRoot());
    std::vector<std::string> names;
    char name[1024];
    for (std::uint32_t i = 0; database.enumCardType(i, name, sizeof name); ++i) names.emplace_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"ZRX Card Other Module", "ZRX Card T0", kJapaneseName}));
    EXPECT_FALSE(database.enumCardType(0, name, 5)) << "a name larger than the buffer";

    platform::SmartCardDbKey cardType;
    ASSERT_TRUE(cardType.openCardType(database, kJapaneseName));
    // The module's name, stored as UTF-16 text (REG_SZ), read as such.
    char text[64];
    ASSERT_TRUE(cardType.queryText("80000001", text, sizeof text));
    EXPECT_STREQ(text, "zrxcdm32.dll");
    EXPECT_FALSE(cardType.queryText("80000001", text, 12)) << "larger than its area";
    std::uint8_t value[64] = {};
    std::uint32_t size = sizeof value;
    ASSERT_TRUE(cardType.queryValue("ATR", value, &size));
    ASSERT_EQ(size, sizeof kT1Atr);
    EXPECT_EQ(std::memcmp(value, kT1Atr, size), 0);
    size = 4;
    EXPECT_FALSE(cardType.queryValue("ATR", value, &size)) << "larger than its area";
    size = sizeof value;
    EXPECT_FALSE(cardType.queryValue("NoSuchValue", value, &size));
    EXPECT_FALSE(cardType.openCardType(database, "No Such Card"));
}

TEST_F(SmartCardRegistry, FindsTheJapaneseCardTypeOfTheModule) {
    RegAtrCardName lookup;  // the system's database
    ASSERT_TRUE(lookup.findCardName(kT1Atr, sizeof kT1Atr));
    EXPECT_STREQ(lookup.getFoundName(), kJapaneseName);

    EXPECT_EQ(lookup.getFoundNameW(), u"ZRX カード");

    // The name the card module gets, in UTF-16; the 8-bit form is the code page's.
    QV_ICCard card;
    card.setCardNameW(lookup.getFoundNameW().c_str());
    EXPECT_EQ(std::u16string(card.cardNameW()), u"ZRX カード");
    EXPECT_STREQ(card.cardName(), ::GetACP() == 932 ? "ZRX \x83\x4A\x81\x5B\x83\x68" : "ZRX ???");
}

TEST_F(SmartCardRegistry, MaskedCardTypeAndUnknownCard) {
    RegAtrCardName lookup;
    ASSERT_TRUE(lookup.findCardName(kT0Atr, sizeof kT0Atr));
    EXPECT_STREQ(lookup.getFoundName(), "ZRX Card T0");

    std::uint8_t other[sizeof kT1Atr];
    std::memcpy(other, kT1Atr, sizeof other);
    other[sizeof other - 1] = 0x56;
    EXPECT_FALSE(lookup.findCardName(other, sizeof other));
    EXPECT_EQ(lookup.getFoundName(), nullptr);
}
