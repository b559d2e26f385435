// The keep-alive worker against the scripted PC/SC service: polling inside the held
// transaction, a stop that ends the pause at once, the card let go after a failed poll, and
// a poll that hangs in the service past the owner's bounded wait.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "CardAccessThread.h"
#include "CardScripts.h"
#include "QV_ICCardTestAccess.h"

using namespace cardtest;
using namespace std::chrono_literals;

namespace {
constexpr char kPoll[] = "00 B2 01 64 00";  // READ RECORD 1 of the file with SFI 12

class KeepAlive : public fakepcsc::FakePcscTest {
protected:
    void SetUp() override {
        scriptConnect(pcsc);
        pcsc.script({step::beginTransaction()});  // the workflow's transaction
        card.connect(kReader);
        card.beginTransaction();
    }
    // The card goes (as scripted by each test) before the script is checked.
    void TearDown() override {
        card.release();
        FakePcscTest::TearDown();
    }
    QV_ICCard card;
};

TEST_F(KeepAlive, StopEndsThePauseAtOnceAndLeavesTheCardAsItWas) {
    pcsc.script({
        step::transmit(kPoll).answers("01 02 90 00"),  // first poll, then the pause
    });
    // A stop wait shorter than the pause: a worker that slept the pause out would not
    // finish within it and be given up.
    CardAccessThread keepAlive(500ms);
    ASSERT_TRUE(keepAlive.startKeepAlive(&card));
    ASSERT_TRUE(pcsc.waitUntilScriptDone());
    // The worker now pauses for 1000 ms; the stop ends the pause (a second poll would be an
    // unexpected call).
    EXPECT_EQ(keepAlive.stopKeepAlive(), CardAccessThread::StopOutcome::Stopped);
    EXPECT_FALSE(keepAlive.isRunning());
    EXPECT_TRUE(card.inTransaction());
    EXPECT_NE(card.hCard(), 0);
    EXPECT_EQ(keepAlive.stopKeepAlive(), CardAccessThread::StopOutcome::NotRunning);
    scriptRelease(pcsc);
}

TEST_F(KeepAlive, PollsEverySecondWhileTheCardAnswers9000) {
    pcsc.script({
        step::transmit(kPoll).answers("90 00"),  // at once
        step::transmit(kPoll).answers("90 00"),  // after one pause
    });
    CardAccessThread keepAlive;
    ASSERT_TRUE(keepAlive.startKeepAlive(&card));
    ASSERT_TRUE(pcsc.waitUntilScriptDone());
    EXPECT_EQ(keepAlive.stopKeepAlive(), CardAccessThread::StopOutcome::Stopped);
    EXPECT_TRUE(card.inTransaction());

    // The pause between the polls: at least the interval, less the clock's slack.
    std::vector<fakepcsc::Clock::time_point> polls;
    for (const auto& call : pcsc.timedLog()) {
        if (call.entry.rfind("SCardTransmit", 0) == 0) polls.push_back(call.at);
    }
    ASSERT_EQ(polls.size(), 2u);
    EXPECT_GE(polls[1] - polls[0], 950ms);
    scriptRelease(pcsc);
}

// A failed poll ends the transaction quietly and lets the card go; a later stop finds the
// worker finished.
TEST_F(KeepAlive, FailedPollReleasesTheCardAndALaterStopCollectsTheWorker) {
    struct Case {
        const char* name;
        fakepcsc::Step poll;
    };
    const Case cases[] = {
        {"card removed", step::transmit(kPoll).cardRemoved()},
        {"record not found", step::transmit(kPoll).answers("6A 83")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (card.hCard() == 0) {
            scriptConnect(pcsc);
            pcsc.script({step::beginTransaction()});
            card.connect(kReader);
            card.beginTransaction();
        }
        pcsc.script({
            c.poll,
            step::endTransaction().cardRemoved(),  // ended without errors...
            step::disconnect(),                    // ...and the card let go
            step::releaseContext(),
        });
        CardAccessThread keepAlive;
        ASSERT_TRUE(keepAlive.startKeepAlive(&card));
        ASSERT_TRUE(pcsc.waitUntilScriptDone());
        EXPECT_EQ(keepAlive.stopKeepAlive(), CardAccessThread::StopOutcome::Stopped);
        expectEmpty(card);
    }
}

// The owner gives up waiting for a poll that hangs in the service and goes on; when the poll
// at last fails, the worker must not touch the card (no end, no release: the fake would
// report those calls as unexpected) and the card stays as the owner left it.
TEST_F(KeepAlive, HangingPollIsGivenUpAndNeverTouchesTheCardAfterwards) {
    pcsc.script({
        step::transmit(kPoll).hangs().cardRemoved(),  // hangs, then fails
    });
    CardAccessThread keepAlive(20ms);
    ASSERT_TRUE(keepAlive.startKeepAlive(&card));
    ASSERT_TRUE(pcsc.waitUntilHanging());

    EXPECT_EQ(keepAlive.stopKeepAlive(), CardAccessThread::StopOutcome::Abandoned);
    // The owner goes on with its card.
    const SCARDHANDLE handle = card.hCard();
    EXPECT_TRUE(card.inTransaction());
    QV_ICCardTestAccess::setInTransaction(card, false);

    pcsc.releaseHang();
    ASSERT_TRUE(keepAlive.joinAbandoned(30s));
    EXPECT_EQ(card.hCard(), handle);
    EXPECT_NE(card.hContext(), 0);
    EXPECT_FALSE(card.inTransaction());
    scriptRelease(pcsc);
}

TEST(KeepAliveNoCard, StartWithoutACardStartsNothing) {
    CardAccessThread keepAlive;
    EXPECT_FALSE(keepAlive.startKeepAlive(nullptr));
    EXPECT_FALSE(keepAlive.isRunning());
    EXPECT_EQ(keepAlive.stopKeepAlive(), CardAccessThread::StopOutcome::NotRunning);
    EXPECT_EQ(CardAccessThread::pollCard(nullptr, nullptr, nullptr), 0x80100004u);
}
}  // namespace
