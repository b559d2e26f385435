// The card layer against the real PC/SC service: a private pcscd with the virtual readers
// and our virtual card (tests/support/rig). Each suite is one rig test with its own cards;
// CMakeLists.txt names the cards and the database each one runs with.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "CardAccessThread.h"
#include "QV_ICCard.h"
#include "QV_RVException.h"
#include "QV_ResourceManager.h"
#include "VirtualCardControl.h"

using namespace std::chrono_literals;

namespace {
constexpr std::uint8_t kReadRecord[4] = {0x00, 0xB2, 0x01, 0x64};

std::string hex(const std::uint8_t* bytes, std::size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

std::string names(const char* list) {
    std::string all;
    for (const char* p = list; *p != '\0'; p += std::strlen(p) + 1) all += std::string(p) + "|";
    return all;
}

// Card 0 empty (no card started there), card in reader 1.
TEST(RigReaders, TwoReadersWithACardOnlyInTheSecond) {
    QV_ResourceManager readers;
    ASSERT_EQ(readers.listReaders(), 0u);
    ASSERT_EQ(readers.readerCount, 2u);
    EXPECT_EQ(readers.readerStates[0].szReader, rig::rigReaderName(0));
    EXPECT_EQ(readers.readerStates[1].szReader, rig::rigReaderName(1));
    EXPECT_EQ(checkCardInReader(readers.readerStates[0].szReader), 0x8010000Cu);
    EXPECT_EQ(checkCardInReader(readers.readerStates[1].szReader), 0u);
    EXPECT_NE(checkCardInReader("No Such Reader 00 00"), 0u);
}

// The card in reader 0 is mute.
TEST(RigMute, AMuteCardCountsAsNoCard) {
    EXPECT_EQ(checkCardInReader(rig::rigReaderName(0).c_str()), 0x8010000Cu);
}

// The default T=1 card (ATR 3B85015A52580001D5) with two card types registered for it.
TEST(RigRegistered, ConnectReadsStatusAndKeepsEveryNameConvertingTheFirst) {
    QV_ICCard card;
    card.connect(rig::rigReaderName(0).c_str());
    EXPECT_EQ(card.readerName(), rig::rigReaderName(0));
    EXPECT_EQ(card.protocol(), 2u);
    EXPECT_EQ(hex(card.atr(), card.atrLen()), "3B85015A52580001D5");
    EXPECT_EQ(names(card.cardName()), "ZRX Card Type A|ZRX Card Type B|");
    EXPECT_EQ(std::u16string(card.cardNameW()), u"ZRX Card Type A");
    card.release();
    EXPECT_EQ(card.hCard(), 0);
}

// Resets the card in `reader` as another client of the service does (disconnecting with
// SCARD_RESET_CARD); returns once pcscd has reset it and marked every other handle on it.
void resetByAnotherClient(const std::string& reader) {
    SCARDCONTEXT context = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), SCARD_S_SUCCESS);
    SCARDHANDLE other = 0;
    DWORD protocol = 0;
    EXPECT_EQ(SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED,
                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &other, &protocol),
              SCARD_S_SUCCESS);
    EXPECT_EQ(SCardDisconnect(other, SCARD_RESET_CARD), SCARD_S_SUCCESS);
    SCardReleaseContext(context);
}

// A card reset by another client: the next begin meets SCARD_W_RESET_CARD and recovers by
// reconnecting the same handle. pcsc-lite holds another client's reset back until a held
// transaction has ended, so the reset falls between two transactions here; a reset met
// while ending is covered against the scripted service.
TEST(RigRegistered, ResetByAnotherClientIsRecovered) {
    const std::string reader = rig::rigReaderName(0);
    QV_ICCard card;
    card.connect(reader.c_str());
    const SCARDHANDLE handle = card.hCard();
    card.beginTransaction();
    card.endTransaction(true);
    EXPECT_EQ(card.hCard(), handle);

    resetByAnotherClient(reader);
    ASSERT_EQ(card.probeStatus(), scard::W_RESET_CARD) << "the handle has not seen the reset";
    card.beginTransaction();
    EXPECT_TRUE(card.inTransaction());
    EXPECT_EQ(card.hCard(), handle);
    EXPECT_EQ(card.probeStatus(), scard::S_SUCCESS) << "reconnected";
    std::uint16_t sw = 0;
    std::uint8_t data[32];
    std::uint32_t length = sizeof data;
    const std::uint8_t le = 0x00;
    card.transmit(kReadRecord, &le, &sw, data, &length);
    EXPECT_EQ(sw, 0x9000);
    card.endTransaction(true);
}

// A T=0 card: transmit corrects a wrong Le (6Cxx) and fetches waiting data (61xx).
TEST(RigT0, TransmitHandles6CxxAnd61xx) {
    const rig::VirtualCardControl control = rig::VirtualCardControl::forSlot(0);
    QV_ICCard card;
    card.connect(rig::rigReaderName(0).c_str());
    ASSERT_EQ(card.protocol(), 1u);
    const std::uint8_t le = 0x00;  // wrong on T=0: the record has 16 bytes
    for (const bool getResponse : {false, true}) {
        SCOPED_TRACE(getResponse ? "61xx" : "6Cxx");
        control.setGetResponseMode(getResponse);
        const unsigned before = control.state().commands;
        std::uint16_t sw = 0;
        std::uint8_t data[64] = {};
        std::uint32_t length = sizeof data;
        card.transmit(kReadRecord, &le, &sw, data, &length);
        EXPECT_EQ(sw, 0x9000);
        EXPECT_EQ(length, 16u);
        const rig::VirtualCardState after = control.state();
        EXPECT_EQ(after.commands - before, 2u) << "one correction, no third exchange";
        EXPECT_EQ(after.lastCommand, getResponse ? "00C0000010" : "00B2016410");
    }
}

// The keep-alive worker over a held transaction of the default T=1 card.
class RigKeepAlive : public ::testing::Test {
protected:
    void SetUp() override {
        // A card put back by the previous test takes a moment to be seen again.
        const std::string reader = rig::rigReaderName(0);
        for (int i = 0; i < 200 && checkCardInReader(reader.c_str()) != 0; ++i) {
            std::this_thread::sleep_for(50ms);
        }
        card.connect(reader.c_str());
        card.beginTransaction();
    }
    void TearDown() override {
        keepAlive.stopKeepAlive();
        if (card.hCard() != 0) card.endTransaction(false);
        card.release();
        control.setPollError(std::nullopt);
        if (!control.state().inserted) control.insert();
    }
    rig::VirtualCardControl control = rig::VirtualCardControl::forSlot(0);
    QV_ICCard card;
    CardAccessThread keepAlive{500ms};  // shorter than a pause: a stop must end it at once
};

TEST_F(RigKeepAlive, PollsInsideTheTransactionAndStopsAtOnce) {
    const unsigned before = control.state().commands;
    ASSERT_TRUE(keepAlive.startKeepAlive(&card));
    for (int i = 0; i < 100 && control.state().commands < before + 2; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GE(control.state().commands, before + 2);
    EXPECT_EQ(control.state().lastCommand, "00B2016400");
    EXPECT_EQ(keepAlive.stopKeepAlive(), CardAccessThread::StopOutcome::Stopped);
    EXPECT_TRUE(card.inTransaction());
    EXPECT_NE(card.hCard(), 0);
    card.endTransaction(true);  // the transaction is still held, the card still answers
}

TEST_F(RigKeepAlive, ReleasesTheCardItselfWhenTheCardIsRemoved) {
    ASSERT_TRUE(keepAlive.startKeepAlive(&card));
    control.remove();
    ASSERT_TRUE(keepAlive.waitFinished(20s));
    EXPECT_EQ(keepAlive.stopKeepAlive(), CardAccessThread::StopOutcome::Stopped);
    EXPECT_EQ(card.hCard(), 0);
    EXPECT_EQ(card.hContext(), 0);
    EXPECT_FALSE(card.inTransaction());
}

TEST_F(RigKeepAlive, ReleasesTheCardItselfWhenThePollAnswers6A83) {
    ASSERT_TRUE(keepAlive.startKeepAlive(&card));
    control.setPollError(0x6A83);
    ASSERT_TRUE(keepAlive.waitFinished(20s));
    EXPECT_EQ(keepAlive.stopKeepAlive(), CardAccessThread::StopOutcome::Stopped);
    EXPECT_EQ(card.hCard(), 0);
    EXPECT_FALSE(card.inTransaction());
    EXPECT_TRUE(control.state().inserted);
}
}  // namespace
