// Beginning and ending the card transaction, with recovery from resets, and renegotiating
// the protocol, against the scripted PC/SC service. Each test starts from a connected card.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "CardScripts.h"
#include "QV_ICCardTestAccess.h"

using namespace cardtest;
using namespace std::chrono_literals;

namespace {
// Each reconnect comes at least the reset wait (100 ms) after the call that met the reset;
// `reconnects` of them are expected.
void expectWaitBeforeEachReconnect(const FakePcsc& pcsc, std::size_t reconnects) {
    const auto log = pcsc.timedLog();
    std::size_t seen = 0;
    for (std::size_t i = 1; i < log.size(); ++i) {
        if (log[i].entry.rfind("SCardReconnect", 0) != 0) continue;
        ++seen;
        EXPECT_GE(log[i].at - log[i - 1].at, 100ms) << "before reconnect " << seen;
    }
    EXPECT_EQ(seen, reconnects);
}

class CardTransaction : public fakepcsc::FakePcscTest {
protected:
    void SetUp() override {
        scriptConnect(pcsc);
        card.connect(kReader);
    }
    // The card goes (as scripted by each test) before the script is checked.
    void TearDown() override {
        card.release();
        FakePcscTest::TearDown();
    }
    QV_ICCard card;
};

TEST_F(CardTransaction, FiveResetsInARowGiveUpWithTheConnectionOpen) {
    pcsc.script({
        step::beginTransaction().cardReset(),  // 1st begin: the card was reset
        step::reconnect(),
        step::beginTransaction().cardReset(),  // 2nd
        step::reconnect(),
        step::beginTransaction().cardReset(),  // 3rd
        step::reconnect(),
        step::beginTransaction().cardReset(),  // 4th
        step::reconnect(),
        step::beginTransaction().cardReset(),  // 5th
        step::reconnect(),                     // the fifth reconnect: no sixth begin
    });
    expectThrows([&] { card.beginTransaction(); }, 0x80100068);
    EXPECT_FALSE(card.inTransaction());
    EXPECT_NE(card.hCard(), 0);
    expectWaitBeforeEachReconnect(pcsc, 5);
    scriptRelease(pcsc);
}

TEST_F(CardTransaction, ResetsFewerThanFiveAreRecovered) {
    pcsc.script({
        step::beginTransaction().cardReset(),  // reset by another client
        step::reconnect(),                     // same handle works again
        step::beginTransaction(),              // now held
    });
    card.beginTransaction();
    EXPECT_TRUE(card.inTransaction());
    scriptRelease(pcsc);
}

TEST_F(CardTransaction, InvalidValueWithASucceedingProbeFailsWithoutReconnecting) {
    pcsc.script({
        step::beginTransaction().fails(SCARD_E_INVALID_VALUE),
        step::status(kAtr, SCARD_PROTOCOL_T1),  // the handle answers: a real refusal
    });
    expectThrows([&] { card.beginTransaction(); }, 0x80100011);
    EXPECT_FALSE(card.inTransaction());
    EXPECT_NE(card.hCard(), 0);
    scriptRelease(pcsc);
}

TEST_F(CardTransaction, InvalidValueWithAFailingProbeTakesTheProbesResult) {
    pcsc.script({
        step::beginTransaction().fails(SCARD_E_INVALID_VALUE),
        step::status(kAtr, SCARD_PROTOCOL_T1).cardReset(),  // the probe tells: a reset
        step::reconnect(),                                   // handled as one
        step::beginTransaction(),                            // held
        step::beginTransaction().fails(SCARD_E_INVALID_VALUE),  // the next begin...
        step::status(kAtr, SCARD_PROTOCOL_T1).cardRemoved(),    // ...probe: card gone
    });
    card.beginTransaction();
    EXPECT_TRUE(card.inTransaction());
    expectThrows([&] { card.beginTransaction(); }, 0x80100069);
    EXPECT_FALSE(card.inTransaction());
    scriptRelease(pcsc);
}

TEST_F(CardTransaction, EndRecoversFromAResetAndEndsAgain) {
    pcsc.script({
        step::endTransaction().cardReset(),
        step::reconnect(),
        step::endTransaction(),
    });
    card.endTransaction(true);
    EXPECT_NE(card.hCard(), 0);
    scriptRelease(pcsc);
}

// No transaction held keeps the connection; any other end failure lets the card go, and only
// a caller that asked for errors hears of it.
TEST_F(CardTransaction, EndFailuresReleaseTheCardExceptNotTransacted) {
    pcsc.script({
        step::endTransaction().fails(SCARD_E_NOT_TRANSACTED),  // quiet
        step::endTransaction().fails(SCARD_E_NOT_TRANSACTED),  // reported
    });
    card.endTransaction(false);
    EXPECT_NE(card.hCard(), 0);
    expectThrows([&] { card.endTransaction(true); }, 0x80100016);
    EXPECT_NE(card.hCard(), 0);

    pcsc.script({
        step::endTransaction().cardRemoved(),  // the card was pulled out
        step::disconnect(),                    // released...
        step::releaseContext(),                // ...entirely
    });
    card.endTransaction(false);  // no exception
    expectEmpty(card);
}

TEST_F(CardTransaction, ReportedEndFailureReleasesTheCardAndThrows) {
    pcsc.script({
        step::endTransaction().fails(SCARD_E_INVALID_HANDLE),
        step::disconnect(),
        step::releaseContext(),
    });
    expectThrows([&] { card.endTransaction(true); }, 0x80100003);
    expectEmpty(card);
}

TEST_F(CardTransaction, FiveResetsWhileEndingReleaseTheCard) {
    for (int i = 0; i < 5; ++i) {
        pcsc.script({
            step::endTransaction().cardReset(),  // reset again
            step::reconnect(),
        });
    }
    scriptRelease(pcsc);
    expectThrows([&] { card.endTransaction(true); }, 0x80100068);
    expectEmpty(card);
    expectWaitBeforeEachReconnect(pcsc, 5);
}

// Renegotiating the protocol (after a reset left it unset): the held transaction is ended,
// the card reconnected and the transaction begun again; the protocol is the reconnect's. A
// refused reconnect is thrown with no transaction held.
TEST_F(CardTransaction, RenegotiatingEndsTheTransactionReconnectsAndBeginsItAgain) {
    pcsc.script({step::beginTransaction()});
    card.beginTransaction();
    pcsc.setProtocol(card.hCard(), SCARD_PROTOCOL_T0);  // what the service negotiates now
    pcsc.script({
        step::endTransaction(),
        step::reconnect(),
        step::beginTransaction(),
    });
    card.renegotiateProtocol();
    EXPECT_TRUE(card.inTransaction());
    EXPECT_EQ(card.protocol(), static_cast<std::uint32_t>(SCARD_PROTOCOL_T0));

    pcsc.script({
        step::endTransaction(),
        step::reconnect().cardRemoved(),
    });
    expectThrows([&] { card.renegotiateProtocol(); }, 0x80100069);
    EXPECT_FALSE(card.inTransaction());
    scriptRelease(pcsc);
}

TEST(CardTransactionEmpty, EndWithoutAHandleThrowsOnlyWhenAskedAndNeverCallsTheService) {
    fakepcsc::FakePcsc pcsc;
    QV_ICCard card;
    QV_ICCardTestAccess::setInTransaction(card, true);
    card.endTransaction(false);
    EXPECT_FALSE(card.inTransaction());
    expectThrows([&] { card.endTransaction(true); }, 0x80100001);
    expectThrows([&] { card.beginTransaction(); }, 0x80100001);
    pcsc.expectScriptDone();
}
}  // namespace
