// QV_ICCard::transmit against the scripted PC/SC service: T=0 GET RESPONSE and Le
// correction, T=1 answers taken as they are, short answers, the caller's buffer.
#include <gtest/gtest.h>

#include <array>

#include "CardScripts.h"
#include "QV_ICCardTestAccess.h"
#include "StatusWords.h"

using namespace cardtest;

namespace {
// The four header bytes of READ RECORD; the scripted steps expect them followed by the Le byte, as
// in "00 B2 01 64 00".
constexpr std::uint8_t kReadRecord[4] = {0x00, 0xB2, 0x01, 0x64};
// An Le of 00 is the value the T=0 scripts reject with 6Cxx, so that transmit must resend the same
// header with the Le taken from SW2.
constexpr std::uint8_t kLe = 0x00;

// Each test connects with the protocol it needs and then scripts only its own exchanges; connect()
// scripts the connection steps before calling card.connect so that the fake expects them.
class CardTransmit : public fakepcsc::FakePcscTest {
protected:
    void connect(DWORD protocol) {
        scriptConnect(pcsc, {.protocol = protocol});
        card.connect(kReader);
    }
    // The release steps are scripted before card.release() consumes them, and the base TearDown
    // runs last.
    void TearDown() override {
        scriptRelease(pcsc);
        card.release();
        FakePcscTest::TearDown();
    }
    // Sends READ RECORD into a 4-byte buffer prefilled with EE.
    void send() {
        // The EE fill lets a test see whether transmit wrote any data, and length is reset to the
        // capacity because transmit overwrites it.
        buffer.fill(0xEE);
        length = static_cast<std::uint32_t>(buffer.size());
        statusWord = 0;
        card.transmit(kReadRecord, &kLe, &statusWord, buffer.data(), &length);
    }
    QV_ICCard card;
    std::array<std::uint8_t, 4> buffer{};
    std::uint32_t length = 0;
    std::uint16_t statusWord = 0;
};

// SW 61 03 on T=0 makes transmit send GET RESPONSE (00 C0 00 00) with Le 03 taken from SW2; the
// three bytes and the 9000 of that answer become the result.
TEST_F(CardTransmit, T0AnswerWithDataWaitingIsFetchedWithGetResponse) {
    connect(SCARD_PROTOCOL_T0);
    pcsc.script({
        step::transmit("00 B2 01 64 00").answers("61 03"),  // 3 bytes waiting
        step::transmit("00 C0 00 00 03").answers("0A 0B 0C 90 00"),
    });
    send();
    EXPECT_EQ(statusWord, 0x9000);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(fakepcsc::hexText(buffer.data(), 3), "0A 0B 0C");
}

// The first send resends with Le 02 and gets two bytes with 9000. The second send resends with Le
// 20 and gets 61 10, which ends the call: data is returned only with 9000, so length stays 4 and
// the buffer keeps its EE.
TEST_F(CardTransmit, T0WrongLeIsCorrectedOnceAndTheSecondAnswerIsFinal) {
    connect(SCARD_PROTOCOL_T0);
    pcsc.script({
        step::transmit("00 B2 01 64 00").answers("6C 02"),  // Le should be 02
        step::transmit("00 B2 01 64 02").answers("01 02 90 00"),
        step::transmit("00 B2 01 64 00").answers("6C 20"),  // again, and then
        step::transmit("00 B2 01 64 20").answers("61 10"),  // ...a 61xx: no third exchange
    });
    send();
    EXPECT_EQ(statusWord, 0x9000);
    EXPECT_EQ(length, 2u);
    send();
    EXPECT_EQ(statusWord, 0x6110);
    EXPECT_EQ(length, 4u) << "untouched after a status other than 9000";
    EXPECT_EQ(buffer[0], 0xEE);
}

// On T=1, both 61 10 and 6A 83 are returned as the status word with no further exchange, and the
// buffer is left as it was.
TEST_F(CardTransmit, T1AnswersAreFinal) {
    connect(SCARD_PROTOCOL_T1);
    pcsc.script({
        step::transmit("00 B2 01 64 00").answers("61 10"),  // no GET RESPONSE on T=1
        step::transmit("00 B2 01 64 00").answers("6A 83"),  // record not found
    });
    send();
    EXPECT_EQ(statusWord, 0x6110);
    EXPECT_EQ(buffer[0], 0xEE);
    send();
    EXPECT_EQ(statusWord, 0x6A83);
    EXPECT_EQ(length, 4u);
}

// A one-byte answer and an empty answer both give kSwNone and leave length and buffer untouched.
TEST_F(CardTransmit, AnswerShorterThanAStatusWordIsAFailedStatusWithNoData) {
    connect(SCARD_PROTOCOL_T1);
    pcsc.script({
        step::transmit("00 B2 01 64 00").answers("90"),  // one byte
        step::transmit("00 B2 01 64 00").answers(""),    // nothing at all
    });
    for (int i = 0; i < 2; ++i) {
        send();
        EXPECT_EQ(statusWord, statusword::kSwNone);
        EXPECT_EQ(length, 4u);
        EXPECT_EQ(buffer[0], 0xEE);
    }
}

// Six data bytes into a four-byte buffer: only the first four are copied and length reports 4, not
// 6.
TEST_F(CardTransmit, DataLongerThanTheBufferIsCutToIt) {
    connect(SCARD_PROTOCOL_T1);
    pcsc.script({
        step::transmit("00 B2 01 64 00").answers("01 02 03 04 05 06 90 00"),
    });
    send();
    EXPECT_EQ(statusWord, 0x9000);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(fakepcsc::hexText(buffer.data(), 4), "01 02 03 04");
}

TEST_F(CardTransmit, ServiceFailuresAndMissingArgumentsAreThrown) {
    connect(SCARD_PROTOCOL_T1);
    pcsc.script({
        step::transmit("00 B2 01 64 00").cardRemoved(),
    });
    expectThrows([&] { send(); }, 0x80100069);
    expectThrows([&] { card.transmit(nullptr, &kLe, &statusWord, nullptr, nullptr); },
                 0x80100004);
    // Any protocol other than T=0 or T=1 makes transmit throw.
    QV_ICCardTestAccess::setProtocol(card, 4);  // neither T=0 nor T=1
    expectThrows([&] { send(); }, 0x8010000F);
    // T=1 is restored before TearDown releases the card.
    QV_ICCardTestAccess::setProtocol(card, SCARD_PROTOCOL_T1);
}

// The card never connected, so transmit throws before any service call; the empty script confirms
// that none was made.
TEST(CardTransmitEmpty, NoCardHandleIsAnInternalError) {
    fakepcsc::FakePcsc pcsc;
    QV_ICCard card;
    std::uint16_t sw = 0;
    expectThrows([&] { card.transmit(kReadRecord, &kLe, &sw, nullptr, nullptr); },
                 0x80100001);
    pcsc.expectScriptDone();
}
}  // namespace
