// The rig seen by a plain PC/SC client: readers, cards, the unblock, T=0 answers and the
// faults the tests of the tool rely on. Each suite runs in a rig of its own (CMakeLists).

#include "HelpdeskResponse.h"
#include "HexText.h"
#include "VirtualCardControl.h"

#include <gtest/gtest.h>
#include <winscard.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

using testsupport::hex;
using testsupport::hexText;

// RAII holder of a system-scope PC/SC context. A failed establish is only recorded as an
// expectation failure, so the test goes on and the calls made afterwards report their own PC/SC
// errors.
class Context {
public:
    Context() {
        const LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &handle_);
        EXPECT_EQ(rv, SCARD_S_SUCCESS) << pcsc_stringify_error(rv);
    }
    ~Context() { SCardReleaseContext(handle_); }
    // Copying is deleted so that each context is released exactly once, by the destructor.
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    SCARDCONTEXT get() const { return handle_; }

    // The reader names; the PC/SC result goes to `result`.
    std::vector<std::string> readers(LONG& result) const {
        std::vector<std::string> names;
        DWORD length = 0;
        // The first call passes no buffer and only asks for the size of the multi-string. With no
        // reader at all it already fails, with SCARD_E_NO_READERS_AVAILABLE, and the empty list is
        // returned.
        result = SCardListReaders(handle_, nullptr, nullptr, &length);
        if (result != SCARD_S_SUCCESS) return names;
        std::vector<char> buffer(length);
        result = SCardListReaders(handle_, nullptr, buffer.data(), &length);
        if (result != SCARD_S_SUCCESS) return names;
        // The buffer holds names that each end in a NUL, with one more NUL after the last. The
        // walk steps past each name's terminator and stops at the empty string.
        for (const char* p = buffer.data(); *p != '\0'; p += std::strlen(p) + 1) names.emplace_back(p);
        return names;
    }

    // Waits until the reader shows a card (or none); false when it did not in time.
    bool waitForCard(const std::string& reader, bool present,
                     std::chrono::milliseconds limit = 10s) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        SCARD_READERSTATE state{};
        state.szReader = reader.c_str();
        // Starting UNAWARE makes the first call report the reader's current state at once instead
        // of waiting for a change.
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        while (std::chrono::steady_clock::now() < deadline) {
            // Each call waits at most 200 ms, so the deadline is checked at least that often. A
            // timeout or other error simply goes round again.
            if (SCardGetStatusChange(handle_, 200, &state, 1) == SCARD_S_SUCCESS) {
                // A card counts as present only when it is present, not mute and has an ATR. A
                // mute card therefore satisfies a wait for absence.
                const bool isPresent = (state.dwEventState & SCARD_STATE_PRESENT) != 0 &&
                                       (state.dwEventState & SCARD_STATE_MUTE) == 0 && state.cbAtr > 0;
                if (isPresent == present) return true;
                // Feeding the seen state back as the current one makes the next call block until
                // something changes, rather than return the same state at once.
                state.dwCurrentState = state.dwEventState;
            }
        }
        // False also when every call failed, for example for an unknown reader name.
        return false;
    }

    Bytes atr(const std::string& reader) const {
        SCARD_READERSTATE state{};
        state.szReader = reader.c_str();
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        // A zero timeout with an UNAWARE state returns the present state without waiting. On
        // failure the ATR is empty.
        if (SCardGetStatusChange(handle_, 0, &state, 1) != SCARD_S_SUCCESS) return {};
        return Bytes(state.rgbAtr, state.rgbAtr + state.cbAtr);
    }

private:
    SCARDCONTEXT handle_ = 0;
};

// A shared connection to a card, with raw transmit: the answer exactly as the card gave it.
class Connection {
public:
    // Shared mode with either protocol. The result is kept rather than asserted, so tests can
    // expect a failure such as SCARD_E_NO_SMARTCARD.
    Connection(const Context& context, const std::string& reader) {
        result_ = SCardConnect(context.get(), reader.c_str(), SCARD_SHARE_SHARED,
                               SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_, &protocol_);
    }
    ~Connection() {
        // Only a successful connect is undone. SCARD_LEAVE_CARD keeps the card from being reset,
        // so state such as a fetched challenge outlives the connection.
        if (result_ == SCARD_S_SUCCESS) SCardDisconnect(card_, SCARD_LEAVE_CARD);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    LONG result() const { return result_; }
    DWORD protocol() const { return protocol_; }

    Bytes transmit(const Bytes& command, LONG* result = nullptr) const {
        // 1024 bytes are offered. SCardTransmit writes the real answer length back into `length`.
        Bytes answer(1024);
        DWORD length = static_cast<DWORD>(answer.size());
        // The protocol control information must match the negotiated protocol.
        const LONG rv = SCardTransmit(card_, protocol_ == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0,
                                      command.data(), static_cast<DWORD>(command.size()), nullptr,
                                      answer.data(), &length);
        if (result != nullptr) *result = rv;
        // A failed transmit and an empty answer both come back as no bytes. Callers that need to
        // tell them apart pass `result`.
        if (rv != SCARD_S_SUCCESS) return {};
        // The answer keeps its trailing status word, e.g. 16 record bytes plus 9000 make 18.
        answer.resize(length);
        return answer;
    }
    Bytes transmit(const std::string& command) const { return transmit(hex(command)); }

    // RESET RETRY COUNTER with a response and a new PIN.
    Bytes unblock(const helpdesk::Block& response, const std::string& pin) const {
        // Built in place: growing a 5-byte vector by insert trips GCC 12's -Warray-bounds at -O2.
        Bytes apdu(5 + response.size() + pin.size());
        const std::uint8_t header[] = {0x00, 0x2C, 0x00, 0x81, static_cast<std::uint8_t>(8 + pin.size())};
        std::copy(std::begin(header), std::end(header), apdu.begin());
        std::copy(response.begin(), response.end(), apdu.begin() + 5);
        std::copy(pin.begin(), pin.end(), apdu.begin() + 5 + static_cast<std::ptrdiff_t>(response.size()));
        return transmit(apdu);
    }

private:
    SCARDHANDLE card_ = 0;
    DWORD protocol_ = 0;
    LONG result_ = SCARD_E_UNEXPECTED;
};

// A GET CHALLENGE answer is 8 challenge bytes plus a 2-byte status word. If fewer than 8 bytes
// came, the challenge stays all zero and the expectation has already failed.
helpdesk::Block challengeFrom(const Bytes& answer) {
    helpdesk::Block challenge{};
    EXPECT_EQ(answer.size(), 10u);
    if (answer.size() >= 8) std::copy(answer.begin(), answer.begin() + 8, challenge.begin());
    return challenge;
}

// Computes the helpdesk response with the rig's admin key. The card accepts it only if it matches
// the key the card checks, as the unblock tests expect.
helpdesk::Block responseFor(const helpdesk::Block& challenge) {
    const auto key = helpdesk::parseAdminKey(rig::rigAdminKeyHex());
    EXPECT_TRUE(key);
    return *helpdesk::computeResponse(*key, challenge);
}

// ---- no card in either slot

TEST(RigEmpty, BothReadersAreListedWithoutCards) {
    // Both readers must be listed in slot order, both must show no card within a second, and
    // connecting to an empty slot fails with SCARD_E_NO_SMARTCARD.
    Context context;
    LONG result = 0;
    const auto names = context.readers(result);
    ASSERT_EQ(result, SCARD_S_SUCCESS) << pcsc_stringify_error(result);
    EXPECT_EQ(names, (std::vector<std::string>{rig::rigReaderName(0), rig::rigReaderName(1)}));
    for (const auto& name : names) EXPECT_TRUE(context.waitForCard(name, false, 1s)) << name;
    Connection connection(context, rig::rigReaderName(0));
    EXPECT_EQ(connection.result(), SCARD_E_NO_SMARTCARD);
}

TEST(RigNoReader, NoReaderIsListed) {
    // In a rig without readers, listing them fails with SCARD_E_NO_READERS_AVAILABLE and yields no
    // names.
    Context context;
    LONG result = 0;
    EXPECT_TRUE(context.readers(result).empty());
    EXPECT_EQ(result, SCARD_E_NO_READERS_AVAILABLE) << pcsc_stringify_error(result);
}

// ---- one T=1 card in slot 0

class RigCardT1 : public testing::Test {
protected:
    // The card outlives each test in the suite's rig, so every test starts from the same state.
    // The PIN is 1234 with no PIN tries left, three admin tries remain and the poll error is off.
    // The card is then inserted, and the test stops if it does not show up.
    void SetUp() override {
        card.set("pin", "1234");
        card.set("pin-tries", "0");
        card.set("admin-tries", "3");
        card.setPollError(std::nullopt);
        card.insert();
        ASSERT_TRUE(context.waitForCard(reader, true));
    }
    rig::VirtualCardControl card = rig::VirtualCardControl::forSlot(0);
    Context context;
    std::string reader = rig::rigReaderName(0);
};

TEST_F(RigCardT1, CardIsPresentOnlyInItsSlot) {
    // Slot 1 must stay empty. The ATR is compared byte for byte, T=1 must be negotiated, and READ
    // RECORD 1 answers the record plus 9000.
    EXPECT_TRUE(context.waitForCard(rig::rigReaderName(1), false, 1s));
    EXPECT_EQ(hexText(context.atr(reader), ""), "3B85015A52580001D5");
    Connection connection(context, reader);
    ASSERT_EQ(connection.result(), SCARD_S_SUCCESS);
    EXPECT_EQ(connection.protocol(), static_cast<DWORD>(SCARD_PROTOCOL_T1));
    EXPECT_EQ(hexText(connection.transmit("00B2016400"), ""),
              "5A5258204B4545502D414C49564520319000");
}

TEST_F(RigCardT1, ChallengeIsFetchedAndKnownToTheCard) {
    Connection connection(context, reader);
    ASSERT_EQ(connection.result(), SCARD_S_SUCCESS);
    // Two GET CHALLENGE commands must give different answers. The card keeps only the latest, so
    // its stored challenge must equal the first 8 bytes of `second`.
    const Bytes first = connection.transmit("0084000008");
    const Bytes second = connection.transmit("0084000008");
    ASSERT_EQ(first.size(), 10u);
    EXPECT_EQ(hexText(Bytes(second.end() - 2, second.end()), ""), "9000");
    EXPECT_NE(first, second);
    const auto state = card.state();
    ASSERT_TRUE(state.challenge);
    EXPECT_TRUE(std::equal(state.challenge->begin(), state.challenge->end(), second.begin()));
}

TEST_F(RigCardT1, UnblockWithTheRightResponseSetsThePin) {
    Connection connection(context, reader);
    ASSERT_EQ(connection.result(), SCARD_S_SUCCESS);
    const auto challenge = challengeFrom(connection.transmit("0084000008"));
    // The right response gives 9000, sets the new PIN, refills the PIN tries to their maximum and
    // uses up the challenge.
    EXPECT_EQ(hexText(connection.unblock(responseFor(challenge), "4711"), ""), "9000");
    const auto state = card.state();
    EXPECT_EQ(state.pin, "4711");
    EXPECT_EQ(state.pinTries, state.pinMaxTries);
    EXPECT_FALSE(state.challenge);
}

TEST_F(RigCardT1, WrongResponsesCountDownAndBlock) {
    Connection connection(context, reader);
    ASSERT_EQ(connection.result(), SCARD_S_SUCCESS);
    // Each round fetches a fresh challenge and spoils its response by flipping the top bit of the
    // last byte. From three admin tries, the status words count down 63C2, 63C1, 63C0. A fourth
    // try finds the key blocked (6983).
    for (const char* expected : {"63C2", "63C1", "63C0", "6983"}) {
        auto response = responseFor(challengeFrom(connection.transmit("0084000008")));
        response[7] ^= 0x80;
        EXPECT_EQ(hexText(connection.unblock(response, "4711"), ""), expected);
    }
    const auto challenge = challengeFrom(connection.transmit("0084000008"));
    // Once blocked, even the right response is refused, so the PIN stays at the SetUp value.
    EXPECT_EQ(hexText(connection.unblock(responseFor(challenge), "4711"), ""), "6983");
    const auto state = card.state();
    EXPECT_EQ(state.adminTries, 0);
    EXPECT_EQ(state.pin, "1234");
}

TEST_F(RigCardT1, RemovalIsSeenAsAbsentAndInsertionAsPresent) {
    card.remove();
    EXPECT_TRUE(context.waitForCard(reader, false));
    {
        // Scoped so this failed connection is gone before the card is put back.
        Connection connection(context, reader);
        EXPECT_EQ(connection.result(), SCARD_E_NO_SMARTCARD);
    }
    card.insert();
    EXPECT_TRUE(context.waitForCard(reader, true));
    Connection connection(context, reader);
    EXPECT_EQ(connection.result(), SCARD_S_SUCCESS);
}

TEST_F(RigCardT1, RemovalEndsAHeldConnection) {
    Connection connection(context, reader);
    ASSERT_EQ(connection.result(), SCARD_S_SUCCESS);
    // Pulls the card while the connection is held and puts it back after 1.5 s, so the test sees
    // it leave and, at the end, return without an insert.
    card.reinsert(1500ms);
    ASSERT_TRUE(context.waitForCard(reader, false));
    LONG result = 0;
    connection.transmit(hex("00B2016400"), &result);
    // Either error means the held handle knows the card is gone.
    EXPECT_TRUE(result == SCARD_W_REMOVED_CARD || result == SCARD_E_NO_SMARTCARD)
        << pcsc_stringify_error(result);
    EXPECT_TRUE(context.waitForCard(reader, true));
}

// Pulled out during an unblock command: no answer comes, the card is out, and it carried
// the command out only when told to; the fault is spent on that one command.
TEST_F(RigCardT1, PulledOutDuringTheUnblockCommand) {
    // Each case names when the card is pulled and the PIN expected afterwards. "before" leaves
    // 1234 and "after" leaves the new 4711.
    const std::pair<const char*, const char*> cases[] = {{"before", "1234"}, {"after", "4711"}};
    for (const auto& [moment, pinAfter] : cases) {
        SCOPED_TRACE(moment);
        // The previous round left the card out and possibly with PIN 4711, so each round starts
        // again from PIN 1234 with the card inserted.
        card.set("pin", "1234");
        card.insert();
        ASSERT_TRUE(context.waitForCard(reader, true));
        Connection connection(context, reader);
        ASSERT_EQ(connection.result(), SCARD_S_SUCCESS);
        const auto challenge = challengeFrom(connection.transmit("0084000008"));
        // Armed only after the challenge is fetched, so the fault hits the unblock command and not
        // GET CHALLENGE.
        card.command(std::string("remove-on-unblock ") + moment);
        const Bytes unblockApdu = [&] {
            const auto response = responseFor(challenge);
            // Lc 0x0C is the 8 response bytes plus the 4 PIN bytes.
            Bytes apdu = hex("002C00810C");
            apdu.insert(apdu.end(), response.begin(), response.end());
            for (const char c : std::string("4711")) apdu.push_back(static_cast<std::uint8_t>(c));
            return apdu;
        }();
        // Through vpcd the lost answer comes as a failure or as no bytes at all.
        EXPECT_TRUE(connection.transmit(unblockApdu).empty());
        EXPECT_TRUE(context.waitForCard(reader, false));
        const auto state = card.state();
        EXPECT_FALSE(state.inserted);
        EXPECT_EQ(state.pin, pinAfter);
        // The fault disarms itself after firing once.
        EXPECT_EQ(state.fields.at("remove-on-unblock"), "off");
    }
}

TEST_F(RigCardT1, PollErrorAnswersTheKeepAlive) {
    // The poll error replaces the answer to READ RECORD with that status word alone. Once cleared,
    // the full 18-byte answer returns on the same connection.
    card.setPollError(0x6A83);
    Connection connection(context, reader);
    ASSERT_EQ(connection.result(), SCARD_S_SUCCESS);
    EXPECT_EQ(hexText(connection.transmit("00B2016400"), ""), "6A83");
    card.setPollError(std::nullopt);
    EXPECT_EQ(connection.transmit("00B2016400").size(), 18u);
}

TEST_F(RigCardT1, AResetFromAnotherConnectionForgetsTheChallenge) {
    Connection holder(context, reader);
    ASSERT_EQ(holder.result(), SCARD_S_SUCCESS);
    // Only the stored challenge matters here. The reset below must erase it.
    challengeFrom(holder.transmit("0084000008"));
    ASSERT_TRUE(card.state().challenge);
    {
        Connection other(context, reader);
        ASSERT_EQ(other.result(), SCARD_S_SUCCESS);
        SCARDHANDLE handle = 0;
        DWORD protocol = 0;
        // A raw handle is used because Connection always disconnects with SCARD_LEAVE_CARD, and
        // this one must reset the card.
        ASSERT_EQ(SCardConnect(context.get(), reader.c_str(), SCARD_SHARE_SHARED,
                               SCARD_PROTOCOL_T1, &handle, &protocol),
                  SCARD_S_SUCCESS);
        ASSERT_EQ(SCardDisconnect(handle, SCARD_RESET_CARD), SCARD_S_SUCCESS);
    }
    LONG result = 0;
    holder.transmit(hex("00B2016400"), &result);
    // The holder learns of the reset only on its next command.
    EXPECT_EQ(result, SCARD_W_RESET_CARD) << pcsc_stringify_error(result);
    EXPECT_FALSE(card.state().challenge);
}

TEST_F(RigCardT1, AMuteCardHoldsTheAnswerUntilItSpeaksAgain) {
    Connection connection(context, reader);
    ASSERT_EQ(connection.result(), SCARD_S_SUCCESS);
    card.mute(true);
    // The transmit runs on its own thread because a mute card blocks it. `answer` is declared
    // after `connection`, so the future, whose destructor waits for the thread, goes first and the
    // thread never outlives the connection.
    auto answer = std::async(std::launch::async, [&] { return connection.transmit("00B2016400"); });
    // After 700 ms the answer must still be pending, then arrive once the card speaks again.
    EXPECT_EQ(answer.wait_for(700ms), std::future_status::timeout);
    card.mute(false);
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get().size(), 18u);
}

// ---- pcscd stopped under its clients and started again (rig --pcscd)

int rigPcscd(const char* action) {
    // The rig script comes from the environment. Without it the result is -1, which every caller
    // treats as a failure.
    const char* script = std::getenv("OSKERIN_RIG_SCRIPT");
    if (script == nullptr) return -1;
    // The path is single-quoted so spaces survive the shell, and stderr is discarded. The result
    // is std::system's raw status, where 0 means the script succeeded.
    return std::system((std::string("'") + script + "' --pcscd " + action + " 2>/dev/null").c_str());
}

TEST(RigPcscdRestart, ClientsLoseTheServiceAndFindItAgain) {
    const std::string reader = rig::rigReaderName(0);
    {
        Context before;
        Connection connection(before, reader);
        ASSERT_EQ(connection.result(), SCARD_S_SUCCESS);
        ASSERT_EQ(rigPcscd("stop"), 0);
        // A second stop must fail, as must a second start below, so the script reports the
        // service's real state.
        EXPECT_NE(rigPcscd("stop"), 0) << "stopped twice";
        LONG result = SCARD_S_SUCCESS;
        // A connection made before the stop can no longer transmit, and a new context finds no
        // service.
        connection.transmit(hex("00B2016400"), &result);
        EXPECT_NE(result, SCARD_S_SUCCESS);
        SCARDCONTEXT none = 0;
        EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &none),
                  SCARD_E_NO_SERVICE);
        ASSERT_EQ(rigPcscd("start"), 0);
        EXPECT_NE(rigPcscd("start"), 0) << "started twice";
    }
    // The old context and connection are released at the end of the block above. A context made
    // after the restart must find the card again and reach it.
    Context after;
    ASSERT_TRUE(after.waitForCard(reader, true));
    Connection connection(after, reader);
    ASSERT_EQ(connection.result(), SCARD_S_SUCCESS);
    EXPECT_EQ(connection.transmit("00B2016400").size(), 18u);
}

// ---- one T=0 card in slot 0: what the card says comes to the client unchanged

TEST(RigCardT0, WrongLeAndGetResponseAreSeenRaw) {
    const auto card = rig::VirtualCardControl::forSlot(0);
    Context context;
    Connection connection(context, rig::rigReaderName(0));
    ASSERT_EQ(connection.result(), SCARD_S_SUCCESS);
    EXPECT_EQ(connection.protocol(), static_cast<DWORD>(SCARD_PROTOCOL_T0));
    // Under T=0, Le 00 gets 6C10, which asks again with Le 16. Repeating with 0x10 gives the
    // record.
    EXPECT_EQ(hexText(connection.transmit("00B2016400"), ""), "6C10");
    EXPECT_EQ(hexText(connection.transmit("00B2016410"), ""), "5A5258204B4545502D414C49564520319000");

    card.setGetResponseMode(true);
    // In GET RESPONSE mode, GET CHALLENGE only announces 8 waiting bytes (6108). GET RESPONSE with
    // Le 8 fetches them with 9000, and they must match the card's stored challenge.
    EXPECT_EQ(hexText(connection.transmit("0084000008"), ""), "6108");
    const Bytes challenge = connection.transmit("00C0000008");
    ASSERT_EQ(challenge.size(), 10u);
    const auto state = card.state();
    ASSERT_TRUE(state.challenge);
    EXPECT_TRUE(std::equal(state.challenge->begin(), state.challenge->end(), challenge.begin()));
    // Reached only when no ASSERT above stopped the test.
    card.setGetResponseMode(false);
}

// ---- a card in each slot

TEST(RigTwoCards, EachSlotHoldsItsOwnCard) {
    Context context;
    // Each slot has its own ATR and PIN. Removing the card in slot 1 must leave slot 0 present.
    EXPECT_EQ(hexText(context.atr(rig::rigReaderName(0)), ""), "3B85015A52580001D5");
    ASSERT_TRUE(context.waitForCard(rig::rigReaderName(1), true));
    EXPECT_EQ(hexText(context.atr(rig::rigReaderName(1)), ""), "3B055A52580000");
    EXPECT_EQ(rig::VirtualCardControl::forSlot(0).state().pin, "1234");
    EXPECT_EQ(rig::VirtualCardControl::forSlot(1).state().pin, "5678");
    rig::VirtualCardControl::forSlot(1).remove();
    EXPECT_TRUE(context.waitForCard(rig::rigReaderName(1), false));
    EXPECT_TRUE(context.waitForCard(rig::rigReaderName(0), true, 1s));
}

}  // namespace
