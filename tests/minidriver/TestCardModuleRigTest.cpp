// The card-module context with the real test card module (mounted as the system directory's
// card module) on the virtual card behind a private pcscd, as the tool uses them: connect,
// look up the registration, hold a transaction, open a context, fetch a challenge, unblock.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "CardAccessThread.h"
#include "HelpdeskResponse.h"
#include "QV_BinaryBuffer.h"
#include "QV_CardModule.h"
#include "QV_ICCard.h"
#include "QV_RVException.h"
#include "RegAtrCardName.h"
#include "VirtualCardControl.h"

namespace {
using Challenge = std::array<std::uint8_t, 8>;

QV_BinaryBuffer bytes(const std::string& text) {
    return QV_BinaryBuffer(reinterpret_cast<const std::uint8_t*>(text.data()),
                           static_cast<std::uint32_t>(text.size()));
}

QV_BinaryBuffer bytes(const Challenge& block) { return QV_BinaryBuffer(block.data(), 8); }

// The result a call threw as a QV_RVException; 0 when it returned.
ResultCode thrown(const std::function<void()>& call) {
    try {
        call();
    } catch (const QV_RVException& e) {
        return e.getReturnValue();
    }
    return scard::S_SUCCESS;
}

class CardModuleOnRig : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig::insideRig()) << "run under tests/support/rig";
        // Each test starts from the same card: inserted, PIN 1234, counters at their maximum.
        const auto state = control.state();
        if (!state.inserted) {
            control.insert();
            waitForCardInReader();
        }
        control.set("pin", "1234");
        control.set("pin-tries", std::to_string(state.pinMaxTries));
        control.set("admin-tries", std::to_string(state.adminMaxTries));
        // The start-up order of the tool: library, card, registration, transaction, context.
        module.library().openLibrary();
        card.connect(rig::rigReaderName(0).c_str());
        RegAtrCardName registration;
        ASSERT_TRUE(registration.findCardName(card.atr(), card.atrLen()));
        card.setCardName(registration.getFoundName());
        card.beginTransaction();
        module.CardAcquireContext(card);
    }

    void TearDown() override {
        keepAlive.stopKeepAlive();
        module.CardDeleteContext();
        card.endTransaction(false);
        card.release();
        module.library().closeLibrary();
    }

    // A card put back takes a moment to show in the reader again.
    static void waitForCardInReader() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                QV_ICCard probe;
                probe.connect(rig::rigReaderName(0).c_str());
                return;
            } catch (const QV_RVException&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        FAIL() << "the card did not come back to the reader";
    }

    Challenge fetchChallenge() {
        Challenge challenge{};
        module.CardGetChallenge(*reinterpret_cast<std::uint8_t(*)[8]>(challenge.data()));
        return challenge;
    }

    static Challenge responseTo(const Challenge& challenge) {
        const auto key = helpdesk::parseAdminKey(rig::rigAdminKeyHex());
        EXPECT_TRUE(key.has_value());
        const auto response = helpdesk::computeResponse(*key, challenge);
        EXPECT_TRUE(response.has_value());
        return *response;
    }

    rig::VirtualCardControl control = rig::VirtualCardControl::forSlot(0);
    QV_ICCard card;
    QV_CardModule module;  // the configured system directory, where the rig mounts the module
    CardAccessThread keepAlive;
};
}  // namespace

TEST_F(CardModuleOnRig, ChallengeIsTheCardsOwn) {
    const Challenge challenge = fetchChallenge();
    const auto state = control.state();
    ASSERT_TRUE(state.challenge.has_value());
    EXPECT_EQ(challenge, *state.challenge);
}

TEST_F(CardModuleOnRig, RightResponseSetsTheNewPin) {
    control.set("admin-tries", "1");
    control.set("pin-tries", "0");
    const Challenge challenge = fetchChallenge();
    module.CardUnblockPin(bytes(responseTo(challenge)), bytes("5678abcd"));
    const auto state = control.state();
    EXPECT_EQ(state.pin, "5678abcd");
    EXPECT_EQ(state.adminTries, state.adminMaxTries);
    EXPECT_EQ(state.pinTries, state.pinMaxTries);
}

TEST_F(CardModuleOnRig, WrongResponseCountsDown) {
    const auto before = control.state();
    Challenge response = responseTo(fetchChallenge());
    response[7] ^= 0x01;
    EXPECT_EQ(thrown([&] { module.CardUnblockPin(bytes(response), bytes("5678")); }),
              scard::W_WRONG_CHV);
    const auto after = control.state();
    EXPECT_EQ(after.adminTries, before.adminTries - 1);
    EXPECT_EQ(after.pin, before.pin);
}

TEST_F(CardModuleOnRig, PinOutsideThePolicyIsRefused) {
    const auto before = control.state();
    for (const std::string pin : {"123", "123456789", "12 34"}) {
        SCOPED_TRACE(pin);
        const Challenge challenge = fetchChallenge();
        EXPECT_EQ(thrown([&] { module.CardUnblockPin(bytes(responseTo(challenge)), bytes(pin)); }),
                  scard::E_INVALID_PARAMETER);
    }
    const auto after = control.state();
    EXPECT_EQ(after.pin, before.pin);
    EXPECT_EQ(after.adminTries, before.adminTries);
}

TEST_F(CardModuleOnRig, BlockedAdministratorKey) {
    control.set("admin-tries", "0");
    const Challenge challenge = fetchChallenge();
    EXPECT_EQ(thrown([&] { module.CardUnblockPin(bytes(responseTo(challenge)), bytes("5678")); }),
              scard::W_CHV_BLOCKED);
    EXPECT_NE(control.state().pin, "5678");
}

// The keep-alive thread releases a card that stopped answering while the context is held;
// the unblock that follows reaches the module, which must fail cleanly on the card that is
// gone without being handed the card handle's freed name (the address sanitizer build
// checks that nothing reads freed memory).
TEST_F(CardModuleOnRig, CardRemovedWhileTheContextIsHeld) {
    const Challenge challenge = fetchChallenge();
    ASSERT_TRUE(keepAlive.startKeepAlive(&card));
    control.remove();
    // The first poll after the removal fails, releases the card and ends the worker.
    ASSERT_TRUE(keepAlive.waitFinished(std::chrono::seconds(20)))
        << "the keep-alive poll did not notice the removed card";
    EXPECT_EQ(keepAlive.stopKeepAlive(), CardAccessThread::StopOutcome::Stopped);
    ASSERT_EQ(card.hCard(), 0) << "the keep-alive poll did not release the removed card";
    EXPECT_EQ(card.cardNameW(), nullptr);
    ASSERT_TRUE(module.hasContext());

    const ResultCode result =
        thrown([&] { module.CardUnblockPin(bytes(responseTo(challenge)), bytes("5678")); });
    EXPECT_NE(result, scard::S_SUCCESS);
    EXPECT_NE(control.state().pin, "5678");
}
