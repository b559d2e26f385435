/*
 * Tests the test card module's own checks before it uses a card. CardAcquireContext is called
 * directly through QV_WrapCM with hand-built CARD_DATA records, and then through QV_CardModule
 * with a card that carries another maker's ATR. Each refusal must return its expected code and
 * leave no entry point or context set.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "CardModuleInterface.h"
#include "ExpectThrows.h"
#include "QV_CardModule.h"
#include "QV_ICCard.h"
#include "QV_ICCardTestAccess.h"
#include "QV_WrapCM.h"
#include "TestModules.h"

// The test card module's own checks, before it talks to any card.

TEST(TestCardModule, RefusesOlderRecordsAndCardsItDoesNotServe) {
    QV_WrapCM wrapper(testmodules::kTestModuleDir);
    wrapper.openLibrary();
    std::uint8_t zrxAtr[] = {0x3B, 0x8A, 0x80, 0x01, 'Z', 'R', 'X', 0x01, 0x02,
                             0x03, 0x04, 0x05, 0x06, 0x07, 0x70};
    std::uint8_t otherAtr[] = {0x3B, 0x88, 0x80, 0x01, 'A', 'B', 'C', 0, 0, 0, 0, 0, 0x00};
    struct Case {
        const char* what;
        CM_DWORD version;
        std::uint8_t* atr;
        CM_DWORD atrLen;
        CM_DWORD expected;
    } cases[] = {
        {"version 6", 6, zrxAtr, sizeof zrxAtr, 0x000004C1},
        {"no ATR", 7, nullptr, 0, scard::E_UNKNOWN_CARD},
        {"historical bytes cut short", 7, zrxAtr, 7, scard::E_UNKNOWN_CARD},
        {"historical bytes not ZRX", 7, otherAtr, sizeof otherAtr, scard::E_UNKNOWN_CARD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CARD_DATA record;
        // Zeroing the record makes every field not set below zero or null. This is why
        // pfnCardGetChallenge still being null shows that the module filled in nothing on refusal.
        std::memset(&record, 0, sizeof record);
        record.dwVersion = c.version;
        record.pbAtr = c.atr;
        record.cbAtr = c.atrLen;
        // Captureless lambdas convert to plain function pointers, so they fit the record's
        // allocator fields.
        record.pfnCspAlloc = [](std::size_t n) { return std::malloc(n); };
        record.pfnCspFree = [](void* p) { std::free(p); };
        EXPECT_EQ(wrapper.CardAcquireContext(&record, 0), c.expected);
        EXPECT_EQ(record.pfnCardGetChallenge, nullptr);
    }

    // Through the card-module context: a card of another maker is not served.
    QV_CardModule module(testmodules::kTestModuleDir);
    module.library().openLibrary();
    QV_ICCard card;
    // Gives the card an ATR without connecting to a reader. expectThrows then checks the code
    // carried by the thrown exception.
    QV_ICCardTestAccess::setAtr(card, otherAtr, sizeof otherAtr);
    expectThrows([&] { module.CardAcquireContext(card); }, scard::E_UNKNOWN_CARD);
    EXPECT_FALSE(module.hasContext());
}
