// The virtual card's answers, without a reader: the rules the card module and the tool's
// T=0 handling are tested against must hold here first.

#include "HexText.h"
#include "VirtualCard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

using vcard::Bytes;

// The same key goes into the card's state and into `unblock`'s response computation, so a right
// response matches the card's check.
const char kKeyHex[] = "00112233445566778899AABBCCDDEEFF0123456789ABCDEF";

using testsupport::hex;
using testsupport::hexText;

// Other fields keep the CardState defaults. The tests below rely on PIN 1234 and three PIN and
// admin tries.
vcard::CardState stateFor(int protocol) {
    vcard::CardState state;
    state.atr = vcard::defaultAtr(protocol);
    state.adminKey = helpdesk::parseAdminKey(kKeyHex);
    return state;
}

// Challenges are counted up from 01.. so that a test can tell them apart.
vcard::VirtualCard makeCard(int protocol) {
    // Shared so that the generator copied into the card keeps one counter. The nth challenge is n,
    // n+1, …, e.g. 01..08 then 02..09, so successive challenges differ. The counter wraps after
    // 255.
    auto counter = std::make_shared<std::uint8_t>(0);
    return vcard::VirtualCard(stateFor(protocol), [counter](std::uint8_t* out, std::size_t n) {
        ++*counter;
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(*counter + i);
    });
}

// RESET RETRY COUNTER with the response for the card's last challenge (or a wrong one).
Bytes unblock(vcard::VirtualCard& card, const std::string& pin, bool rightResponse = true) {
    helpdesk::Block response{};
    // Without a challenge the response stays all zero, so a call without GET CHALLENGE still
    // builds a well-formed command.
    if (card.challenge()) {
        response = *helpdesk::computeResponse(*helpdesk::parseAdminKey(kKeyHex), *card.challenge());
    }
    // Flipping one bit of the first byte is enough to spoil the response.
    if (!rightResponse) response[0] ^= 0x01;
    // Built in place: growing a 5-byte vector by insert trips GCC 12's -Warray-bounds at -O2.
    Bytes apdu(5 + response.size() + pin.size());
    const std::uint8_t header[] = {0x00, 0x2C, 0x00, 0x81, static_cast<std::uint8_t>(8 + pin.size())};
    std::copy(std::begin(header), std::end(header), apdu.begin());
    std::copy(response.begin(), response.end(), apdu.begin() + 5);
    std::copy(pin.begin(), pin.end(), apdu.begin() + 5 + static_cast<std::ptrdiff_t>(response.size()));
    return card.process(apdu);
}

TEST(VirtualCardAtr, DefaultAtrsAnnounceTheirProtocolAndCarryZrx) {
    for (int protocol : {0, 1}) {
        // T0's low nibble counts the historical bytes. The T=1 ATR has one interface byte before
        // them (TD1), so they start at 3, while the T=0 ATR has none and starts at 2.
        const Bytes atr = vcard::defaultAtr(protocol);
        EXPECT_EQ(vcard::firstProtocol(atr), protocol);
        const std::size_t historical = atr[1] & 0x0F;
        const std::size_t start = protocol == 1 ? 3 : 2;
        ASSERT_GE(atr.size(), start + historical);
        EXPECT_EQ(std::string(atr.begin() + start, atr.begin() + start + 3), "ZRX");
        // Only the T=1 ATR carries TCK, as ISO 7816-3 requires when a protocol other than T=0 is
        // indicated.
        if (protocol == 1) {
            std::uint8_t check = 0;  // T0 .. TCK XOR to zero
            for (std::size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
            EXPECT_EQ(check, 0);
        }
    }
    EXPECT_EQ(vcard::firstProtocol(hex("3B8F8001804F0CA000000306")), 0);  // TD1 names T=0
}

// Each case runs on a fresh card, so challenges and counters never leak between cases. Spaces in
// an expected answer are only for reading and are removed before comparing.
TEST(VirtualCardCommands, AnswersByTheTable) {
    struct Case {
        int protocol;
        const char* command;
        const char* answer;  // status word, or the whole answer
    } cases[] = {
        {1, "00B2016400", "5A5258204B4545502D414C495645203190 00"},
        {1, "00B2016410", "5A5258204B4545502D414C495645203190 00"},
        {1, "00B2016408", "6C10"},
        {0, "00B2016400", "6C10"},
        {0, "00B2016410", "5A5258204B4545502D414C495645203190 00"},
        {1, "00B2026400", "6A83"},  // no record 2
        {1, "00B2015C00", "6A82"},  // short file identifier 11
        {1, "00B2016000", "6A86"},  // P2 does not say "record number in P1"
        {1, "80B2016400", "6E00"},
        {1, "00FF000000", "6D00"},
        {1, "00B2", "6700"},
        {1, "00C0000008", "6985"},  // GET RESPONSE with nothing waiting
        {1, "00840000", "6700"},    // GET CHALLENGE without Le
        {1, "0084000004", "6C08"},
        {0, "0084000000", "6C08"},
        {1, "002C0081050102030405", "6700"},  // shorter than a response
        {1, "002C00820E0102030405060708313233343536", "6A86"},
        {1, "00200081043132333400", "6700"},  // VERIFY with Le
    };
    // Under T=1, Le 00 stands for "up to 256" and gets the record. Under T=0 it gets 6C10. A
    // too-short Le such as 08 gets 6C10 under either protocol.
    for (const Case& c : cases) {
        auto card = makeCard(c.protocol);
        std::string expected = c.answer;
        expected.erase(std::remove(expected.begin(), expected.end(), ' '), expected.end());
        EXPECT_EQ(hexText(card.process(hex(c.command)), ""), expected)
            << "T=" << c.protocol << " command " << c.command;
    }
}

TEST(VirtualCardCommands, ChallengeIsRememberedAndWrongLeSpendsNone) {
    auto card = makeCard(1);
    // A wrong Le gives 6C08 and stores no challenge. Only the right Le creates one, and reset
    // forgets it.
    EXPECT_EQ(hexText(card.process(hex("0084000004")), ""), "6C08");
    EXPECT_FALSE(card.challenge());
    const Bytes answer = card.process(hex("0084000008"));
    ASSERT_EQ(answer.size(), 10u);
    EXPECT_EQ(hexText(Bytes(answer.end() - 2, answer.end()), ""), "9000");
    ASSERT_TRUE(card.challenge());
    EXPECT_TRUE(std::equal(card.challenge()->begin(), card.challenge()->end(), answer.begin()));
    card.reset();
    EXPECT_FALSE(card.challenge());
}

TEST(VirtualCardCommands, T0GetResponseHandsOutDataInParts) {
    auto card = makeCard(0);
    card.setGetResponseMode(true);
    // 6110 announces 16 waiting bytes. Asking for 32 gets 6C10. Taking 4 leaves 12, announced as
    // 610C, and the last 12 come with 9000, after which nothing waits (6985).
    EXPECT_EQ(hexText(card.process(hex("00B2016400")), ""), "6110");
    EXPECT_EQ(hexText(card.process(hex("00C0000020")), ""), "6C10");  // more than waits
    EXPECT_EQ(hexText(card.process(hex("00C0000004")), ""), "5A525820610C");
    EXPECT_EQ(hexText(card.process(hex("00C000000C")), ""), "4B4545502D414C49564520319000");
    EXPECT_EQ(hexText(card.process(hex("00C000000C")), ""), "6985");

    // Another command throws away what waited.
    EXPECT_EQ(hexText(card.process(hex("0084000008")), ""), "6108");
    EXPECT_EQ(hexText(card.process(hex("00FF000000")), ""), "6D00");
    EXPECT_EQ(hexText(card.process(hex("00C0000008")), ""), "6985");
}

TEST(VirtualCardCommands, PollErrorAnswersReadRecordOnly) {
    auto card = makeCard(1);
    // The poll error affects only READ RECORD. GET CHALLENGE still answers 8 bytes plus 9000.
    card.setPollError(0x6A83);
    EXPECT_EQ(hexText(card.process(hex("00B2016400")), ""), "6A83");
    EXPECT_EQ(card.process(hex("0084000008")).size(), 10u);
    card.setPollError(std::nullopt);
    EXPECT_EQ(card.process(hex("00B2016400")).size(), 18u);
}

TEST(VirtualCardUnblock, RightResponseSetsPinAndResetsCounters) {
    auto card = makeCard(1);
    // Both counters start below their maximum, so the test can see the unblock refill each one to
    // 3 and flag the change.
    card.mutableState().pinTries = 0;
    card.mutableState().adminTries = 2;
    card.process(hex("0084000008"));
    EXPECT_EQ(hexText(unblock(card, "Ab12cd"), ""), "9000");
    EXPECT_EQ(card.state().pin, "Ab12cd");
    EXPECT_EQ(card.state().pinTries, 3);
    EXPECT_EQ(card.state().adminTries, 3);
    EXPECT_TRUE(card.takeChanged());
    // The challenge was used: the same response again finds none.
    EXPECT_EQ(hexText(unblock(card, "5555"), ""), "6985");
    EXPECT_EQ(card.state().pin, "Ab12cd");
}

TEST(VirtualCardUnblock, WrongResponsesCountDownThenTheKeyIsBlocked) {
    auto card = makeCard(1);
    // Each wrong response needs a fresh challenge and costs one admin try, counting 3 down to 0.
    for (const char* expected : {"63C2", "63C1", "63C0"}) {
        card.process(hex("0084000008"));
        EXPECT_EQ(hexText(unblock(card, "1111", false), ""), expected);
    }
    card.process(hex("0084000008"));
    EXPECT_EQ(hexText(unblock(card, "1111"), ""), "6983");  // even the right one
    EXPECT_EQ(card.state().pin, "1234");
}

TEST(VirtualCardUnblock, PinPolicyRefusesAndSpendsTheChallengeOnly) {
    // Refused PINs are 3 and 9 characters long, or contain a space, a hyphen or a non-ASCII UTF-8
    // character. Each refusal gives 6A80 and costs no admin try, but it does use up the challenge,
    // so a second try finds none (6985). The accepted cases are 4 and 8 letters or digits.
    for (const char* pin : {"123", "123456789", "12 4", "12-4", "\xC3\xA9" "123"}) {
        auto card = makeCard(1);
        card.process(hex("0084000008"));
        EXPECT_EQ(hexText(unblock(card, pin), ""), "6A80") << pin;
        EXPECT_EQ(card.state().adminTries, 3);
        EXPECT_FALSE(card.challenge());
        EXPECT_EQ(hexText(unblock(card, "1234"), ""), "6985");
    }
    for (const char* pin : {"1234", "abcdEFGH"}) {
        auto card = makeCard(1);
        card.process(hex("0084000008"));
        EXPECT_EQ(hexText(unblock(card, pin), ""), "9000") << pin;
    }
}

TEST(VirtualCardUnblock, BlockedKeyIsReportedBeforeAMissingChallenge) {
    auto card = makeCard(1);
    // With no admin tries left and no challenge fetched, 6983 comes before 6985, so the blocked
    // key is checked first.
    card.mutableState().adminTries = 0;
    EXPECT_EQ(hexText(unblock(card, "1234"), ""), "6983");
}

TEST(VirtualCardVerify, CountsDownAndBlocks) {
    auto card = makeCard(1);
    // Lc 4 without data is a wrong length. A wrong PIN leaves 2 tries, and the right one refills
    // them, so VERIFY without data reports 63C3 without using a try. With no tries left, even the
    // right PIN gets 6983.
    EXPECT_EQ(hexText(card.process(hex("0020008104")), ""), "6700");
    EXPECT_EQ(hexText(card.process(hex("002000810431323335")), ""), "63C2");
    EXPECT_EQ(hexText(card.process(hex("002000810431323334")), ""), "9000");
    EXPECT_EQ(hexText(card.process(hex("00200081")), ""), "63C3");
    card.mutableState().pinTries = 0;
    EXPECT_EQ(hexText(card.process(hex("002000810431323334")), ""), "6983");
}

TEST(VirtualCardState, SavedStateLoadsBack) {
    const auto path = std::filesystem::path(testing::TempDir()) / "virtual-card-state";
    vcard::CardState saved = stateFor(0);
    saved.pin = "9876";
    saved.pinTries = 0;
    saved.adminTries = 1;
    std::string error;
    ASSERT_TRUE(vcard::saveState(path.string(), saved, error)) << error;
    // The saved file must be readable and writable by its owner only.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    vcard::CardState loaded;
    ASSERT_TRUE(vcard::loadState(path.string(), loaded, error)) << error;
    EXPECT_EQ(loaded.atr, saved.atr);
    EXPECT_EQ(loaded.pin, "9876");
    EXPECT_EQ(loaded.pinTries, 0);
    EXPECT_EQ(loaded.adminTries, 1);
    EXPECT_EQ(loaded.adminKey, saved.adminKey);
    EXPECT_EQ(loaded.record, saved.record);

    std::ofstream(path) << "pin = 1234\npin-tries = many\n";
    EXPECT_FALSE(vcard::loadState(path.string(), loaded, error));
    EXPECT_NE(error.find(":2:"), std::string::npos) << error;
    std::filesystem::remove(path);
}

}  // namespace
