#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CardModuleEvents.h"
#include "ExpectThrows.h"
#include "FaultModuleScript.h"
#include "QV_BinaryBuffer.h"
#include "QV_CardModule.h"
#include "QV_ICCard.h"
#include "QV_ICCardTestAccess.h"
#include "QV_RVException.h"
#include "TestModules.h"

extern "C" TEST_MODULE_EXPORT void testCardModuleEvent(const char* event) {
    moduleEvents().emplace_back(event);
}

namespace {
using Events = std::vector<std::string>;

// Gives `card` an ATR that carries the fault module's script.
void setScriptAtr(QV_ICCard& card, const faultmodule::Script& script) {
    std::uint8_t atr[platform::kMaxAtrBytes] = {};
    QV_ICCardTestAccess::setAtr(card, atr, faultmodule::encode(script, atr));
}

// A card handle as a connected card would leave it, whose ATR carries the fault module's
// script. The handles are plain numbers nobody connected, so they are taken back before the
// card handle is destroyed.
class ScriptedCard {
public:
    explicit ScriptedCard(const faultmodule::Script& script) {
        setScriptAtr(card, script);
        QV_ICCardTestAccess::setContext(card, 0x1111);
        QV_ICCardTestAccess::setHandle(card, 0x2222);
        QV_ICCardTestAccess::setCardNameW(card, name_);
    }
    ~ScriptedCard() {
        QV_ICCardTestAccess::setContext(card, 0);
        QV_ICCardTestAccess::setHandle(card, 0);
        QV_ICCardTestAccess::setCardNameW(card, nullptr);
    }
    QV_ICCard card;

private:
    char16_t name_[9] = u"ZRX Card";
};

bool allZeroBytes(const CARD_DATA& record) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (std::size_t i = 0; i < sizeof record; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

const std::string kAcquired =
    "CardAcquireContext version=7 flags=0 name=ZRX Card atrLen=18 hSCardCtx=4369 hScard=8738 "
    "others=zero callbacks=ok";

class CardModule : public ::testing::Test {
protected:
    void SetUp() override {
        moduleEvents().clear();
        module.library().openLibrary();
    }

    QV_CardModule module{testmodules::kFaultModuleDir};
};
}  // namespace

TEST_F(CardModule, AcquireHandsTheModuleTheCardAndTheCallbacks) {
    ScriptedCard scripted({});
    module.CardAcquireContext(scripted.card);
    EXPECT_EQ(moduleEvents(), Events{kAcquired});
    ASSERT_TRUE(module.hasContext());
    const CARD_DATA& record = module.record();
    EXPECT_NE(record.pfnCardDeleteContext, nullptr);
    EXPECT_NE(record.pfnCardGetChallenge, nullptr);
    EXPECT_NE(record.pfnCardUnblockPin, nullptr);
    // The context's own copies of ATR and name, not the card handle's storage.
    EXPECT_NE(record.pbAtr, scripted.card.atr());
    EXPECT_EQ(std::memcmp(record.pbAtr, scripted.card.atr(), scripted.card.atrLen()), 0);
    // The record's WCHAR is wchar_t on Windows, char16_t elsewhere: UTF-16 either way.
    EXPECT_NE(static_cast<const void*>(record.pwszCardName),
              static_cast<const void*>(scripted.card.cardNameW()));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(record.pwszCardName)), u"ZRX Card");
}

TEST_F(CardModule, ContextLifeCycle) {
    ScriptedCard scripted({});
    EXPECT_TRUE(allZeroBytes(module.record()));
    module.CardDeleteContext();  // before any acquire: nothing to delete
    EXPECT_TRUE(moduleEvents().empty());

    module.CardAcquireContext(scripted.card);
    module.CardAcquireContext(scripted.card);  // a held context is deleted first
    EXPECT_EQ(moduleEvents(), (Events{kAcquired, "CardDeleteContext", kAcquired}));

    moduleEvents().clear();
    module.CardDeleteContext();
    EXPECT_TRUE(allZeroBytes(module.record()));
    module.CardDeleteContext();  // a second delete calls nothing
    EXPECT_EQ(moduleEvents(), Events{"CardDeleteContext"});
}

TEST_F(CardModule, RefusedAcquireHoldsNoContext) {
    faultmodule::Script script;
    script.acquireResult = scard::E_UNKNOWN_CARD;
    ScriptedCard scripted(script);
    expectThrows([&] { module.CardAcquireContext(scripted.card); }, scard::E_UNKNOWN_CARD);
    EXPECT_TRUE(allZeroBytes(module.record()));
    module.CardDeleteContext();  // after a failed acquire: nothing to delete
    EXPECT_EQ(moduleEvents().size(), 1u);
}

TEST_F(CardModule, AcquireWithoutTheLibrary) {
    module.library().closeLibrary();
    ScriptedCard scripted({});
    expectThrows([&] { module.CardAcquireContext(scripted.card); }, scard::F_INTERNAL_ERROR);
    EXPECT_TRUE(allZeroBytes(module.record()));
}

TEST_F(CardModule, CallsWithoutContextReachNothing) {
    std::uint8_t challenge[8] = {};
    const QV_BinaryBuffer response(nullptr, 8);
    const QV_BinaryBuffer pin(reinterpret_cast<const std::uint8_t*>("1234"), 4);
    expectThrows([&] { module.CardGetChallenge(challenge); }, scard::F_INTERNAL_ERROR);
    expectThrows([&] { module.CardUnblockPin(response, pin); }, scard::F_INTERNAL_ERROR);
    EXPECT_TRUE(moduleEvents().empty());
}

TEST_F(CardModule, ChallengeTakesTheFirstEightBytes) {
    struct Case {
        std::uint8_t length;
        std::vector<std::uint8_t> expected;
    } cases[] = {
        {0, {1, 2, 3, 4, 5, 6, 7, 8}},   // the module's default: 8 bytes
        {16, {1, 2, 3, 4, 5, 6, 7, 8}},  // the whole block is freed (the leak check sees it)
        {255, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.length));
        faultmodule::Script script;
        script.challengeLength = c.length;
        ScriptedCard scripted(script);
        module.CardAcquireContext(scripted.card);
        moduleEvents().clear();
        std::uint8_t challenge[8] = {};
        module.CardGetChallenge(challenge);
        EXPECT_EQ(std::vector<std::uint8_t>(challenge, challenge + 8), c.expected);
        EXPECT_EQ(moduleEvents(), Events{"CardGetChallenge data=null length=8"});
        module.CardDeleteContext();
    }
}

TEST_F(CardModule, FailedChallengeKeepsTheCallersBytes) {
    struct Case {
        const char* what;
        std::uint32_t result;  // of the module's CardGetChallenge
        std::uint8_t omit;
        std::uint8_t length;  // of the block (0: 8 bytes)
        ResultCode thrown;
    } cases[] = {
        {"refused", scard::W_REMOVED_CARD, 0, 0, scard::W_REMOVED_CARD},
        // Success with no block, or fewer than 8 bytes, is no challenge: it must not pass for
        // one padded with zeros. A short block is freed all the same (the leak check sees it).
        {"success without a block", 0, faultmodule::kOmitChallengeBlock, 0, scard::F_INTERNAL_ERROR},
        {"success with an empty block", 0, faultmodule::kEmptyChallengeBlock, 0,
         scard::F_INTERNAL_ERROR},
        {"success with 1 byte", 0, 0, 1, scard::F_INTERNAL_ERROR},
        {"success with 4 bytes", 0, 0, 4, scard::F_INTERNAL_ERROR},
        {"success with 7 bytes", 0, 0, 7, scard::F_INTERNAL_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        faultmodule::Script script;
        script.challengeResult = c.result;
        script.omit = c.omit;
        script.challengeLength = c.length;
        ScriptedCard scripted(script);
        module.CardAcquireContext(scripted.card);
        std::uint8_t challenge[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        expectThrows([&] { module.CardGetChallenge(challenge); }, c.thrown);
        EXPECT_EQ(std::vector<std::uint8_t>(challenge, challenge + 8),
                  std::vector<std::uint8_t>(8, 9));
        EXPECT_TRUE(module.hasContext());  // the workflow's tear-down deletes it
        module.CardDeleteContext();
    }
}

TEST_F(CardModule, UnblockPassesResponseAndPinForUserUser) {
    const std::uint8_t responseBytes[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    const QV_BinaryBuffer response(responseBytes, 8);
    const QV_BinaryBuffer pin(reinterpret_cast<const std::uint8_t*>("1234ab"), 6);
    const std::string passed =
        "CardUnblockPin card=ZRX Card user=user auth=0011223344556677 pin=313233346162 retry=0 "
        "flags=1";
    for (ResultCode result : {scard::S_SUCCESS, scard::E_INVALID_PARAMETER, scard::W_WRONG_CHV,
                              scard::W_CHV_BLOCKED, scard::E_NO_SMARTCARD}) {
        SCOPED_TRACE(result);
        faultmodule::Script script;
        script.unblockResult = result;
        ScriptedCard scripted(script);
        module.CardAcquireContext(scripted.card);
        moduleEvents().clear();
        if (result == scard::S_SUCCESS) {
            EXPECT_NO_THROW(module.CardUnblockPin(response, pin));
        } else {
            expectThrows([&] { module.CardUnblockPin(response, pin); }, result);
        }
        EXPECT_EQ(moduleEvents(), Events{passed});
        EXPECT_TRUE(module.hasContext());  // a refused unblock keeps the context
        module.CardDeleteContext();
    }
}

TEST_F(CardModule, MissingTableEntries) {
    faultmodule::Script script;
    script.omit = faultmodule::kOmitDelete | faultmodule::kOmitChallenge | faultmodule::kOmitUnblock;
    ScriptedCard scripted(script);
    module.CardAcquireContext(scripted.card);
    std::uint8_t challenge[8] = {};
    const QV_BinaryBuffer response(nullptr, 8);
    const QV_BinaryBuffer pin(reinterpret_cast<const std::uint8_t*>("1234"), 4);
    expectThrows([&] { module.CardGetChallenge(challenge); }, scard::F_INTERNAL_ERROR);
    expectThrows([&] { module.CardUnblockPin(response, pin); }, scard::F_INTERNAL_ERROR);
    // Without a delete entry the context cannot be deleted: the record stays as it was.
    const CARD_DATA before = module.record();
    module.CardDeleteContext();
    EXPECT_EQ(std::memcmp(&before, &module.record(), sizeof before), 0);
    EXPECT_EQ(moduleEvents(), Events{kAcquired});
}

TEST_F(CardModule, FailedDeleteInTheModuleStillClearsTheRecord) {
    faultmodule::Script script;
    script.deleteResult = scard::F_INTERNAL_ERROR;
    ScriptedCard scripted(script);
    module.CardAcquireContext(scripted.card);
    module.CardDeleteContext();
    EXPECT_TRUE(allZeroBytes(module.record()));
    EXPECT_EQ(moduleEvents(), (Events{kAcquired, "CardDeleteContext"}));
}

TEST(CardModuleDestruction, DeletesTheContextBeforeFreeingTheLibrary) {
    moduleEvents().clear();
    {
        ScriptedCard scripted({});
        QV_CardModule module(testmodules::kFaultModuleDir);
        module.library().openLibrary();
        module.CardAcquireContext(scripted.card);
    }
    EXPECT_EQ(moduleEvents(), (Events{kAcquired, "CardDeleteContext", "unloaded"}));
}

// The keep-alive thread releases a card that stopped answering, which frees the card
// handle's name and clears its ATR while the context is still held. The module must still
// be handed the card it was opened on, never the freed name (the address sanitizer build
// turns a read of it into a failure).
TEST_F(CardModule, ContextOutlivesTheCardHandlesStorage) {
    faultmodule::Script script;
    script.unblockResult = scard::W_WRONG_CHV;
    QV_ICCard card;
    setScriptAtr(card, script);
    const std::u16string name = u"ZRX Card";
    auto* storedName = new char16_t[name.size() + 1];
    std::copy(name.c_str(), name.c_str() + name.size() + 1, storedName);
    QV_ICCardTestAccess::setCardNameW(card, storedName);
    module.CardAcquireContext(card);

    // What the release of the card does to the storage the record used to point into.
    QV_ICCardTestAccess::setCardNameW(card, nullptr);
    delete[] storedName;
    QV_ICCardTestAccess::setAtr(card, nullptr, 0);

    moduleEvents().clear();
    const QV_BinaryBuffer response(nullptr, 8);
    const QV_BinaryBuffer pin(reinterpret_cast<const std::uint8_t*>("1234"), 4);
    // The script from the ATR the context was opened with.
    expectThrows([&] { module.CardUnblockPin(response, pin); }, scard::W_WRONG_CHV);
    EXPECT_EQ(moduleEvents(),
              Events{"CardUnblockPin card=ZRX Card user=user auth=0000000000000000 pin=31323334 "
                     "retry=0 flags=1"});
}
