#pragma once
// A scripted PC/SC service for unit tests, linked in place of libpcsclite (CMake target
// pcsc_fake). It implements the pcsc-lite calls the tool makes (SCardEstablishContext,
// SCardReleaseContext, SCardListReaders, SCardGetStatusChange, SCardConnect,
// SCardReconnect, SCardDisconnect, SCardStatus, SCardBeginTransaction,
// SCardEndTransaction, SCardTransmit, g_rgSCardT0Pci/g_rgSCardT1Pci) and the card listing
// SCardListCardsA.
//
// Use: the test fixture owns one FakePcsc (the C functions find it while it lives; two at a
// time are an error). The test scripts the service's side of the conversation, one named
// step per line, and the code under test must make exactly these calls in this order:
//
//     pcsc.script({
//         step::establishContext(),                       // the card's own context
//         step::connect("Reader 0"),                      // shared, T=0 or T=1
//         step::beginTransaction().cardReset(),           // the card was reset meanwhile
//         step::reconnect(),                              // ...and is reconnected
//         step::transmit("00 B2 01 64 00").answers("90 00"),
//     });
//
// A call that is not the next step, or whose arguments break the tool's contract with the
// service (share mode, protocols, disposition, scope, timeout, the expected reader or
// APDU), fails the test and answers SCARD_F_INTERNAL_ERROR without using the step. Calls on
// handles the fake never gave out (or already closed) fail the test too.
// expectScriptDone() (FakePcscTest::TearDown) fails the test for every step left unused
// and every context or card handle left open. log() is the ordered record of all calls.
//
// Thread-safe: the code under test may call from several threads. A step marked hangs()
// blocks its caller until the test calls releaseHang() (after that, hangs() steps no longer
// block); the fake's destructor releases it and waits for every call in progress to return.
// Handles it gives out: contexts from 0x1000, card handles from 0x2000; SCardStatus and
// SCardConnect set the protocol that SCardTransmit's send header must name.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HexText.h"
#include "Pcsc.h"

namespace fakepcsc {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
// "00 B2 01 64 00" -> bytes; a typo throws rather than script another APDU.
using testsupport::hex;
using testsupport::hexText;

// One step of the script: the call expected next, what is checked, what is answered.
struct Step {
    std::string call;  // e.g. "SCardTransmit"
    LONG result = SCARD_S_SUCCESS;

    std::optional<std::string> reader;  // SCardConnect, SCardGetStatusChange: expected reader
    std::optional<Bytes> command;       // SCardTransmit: expected APDU
    Bytes response;                     // SCardTransmit: the card's answer
    Bytes atr;                          // SCardStatus: the card's ATR
    DWORD protocol = SCARD_PROTOCOL_T1; // SCardStatus, SCardConnect: active protocol
    DWORD eventState = 0;               // SCardGetStatusChange
    std::vector<std::string> names;     // SCardListReaders, SCardListCardsA
    bool hang = false;

    // Outcome modifiers, so that each script line reads as what happens.
    Step& answers(const std::string& responseHex) { response = hex(responseHex); return *this; }
    Step& fails(LONG code) { result = code; return *this; }
    Step& cardReset() { result = SCARD_W_RESET_CARD; return *this; }
    Step& cardRemoved() { result = SCARD_W_REMOVED_CARD; return *this; }
    // The call blocks until FakePcsc::releaseHang(), then answers as scripted.
    Step& hangs() { hang = true; return *this; }
};

namespace step {
Step establishContext();
Step releaseContext();
// One SCardListReaders call: the size query (no buffer) or the filling of the buffer.
// An empty list answers SCARD_E_NO_READERS_AVAILABLE, as pcsc-lite does.
Step listReaders(std::vector<std::string> names);
// SCardGetStatusChange on `reader` with the given event state (SCARD_STATE_PRESENT, ...).
Step getStatusChange(const std::string& reader, DWORD eventState);
Step connect(const std::string& reader, DWORD protocol = SCARD_PROTOCOL_T1);
Step reconnect();
Step disconnect();
// SCardStatus answering `atrHex` and `protocol`; an ATR longer than the caller's buffer
// answers SCARD_E_INSUFFICIENT_BUFFER with the length needed, as pcsc-lite does.
Step status(const std::string& atrHex, DWORD protocol);
Step beginTransaction();
Step endTransaction();
Step transmit(const std::string& commandHex);
// One SCardListCardsA call (size query or filling) answering these card names.
Step listCards(std::vector<std::string> names);
}  // namespace step

class FakePcsc {
public:
    FakePcsc();
    FakePcsc(const FakePcsc&) = delete;
    FakePcsc& operator=(const FakePcsc&) = delete;
    ~FakePcsc();

    void script(std::initializer_list<Step> steps);
    void add(const Step& step);

    // Fails the test for unused steps and for contexts or card handles still open.
    void expectScriptDone();
    // Waits (at most `guard`, a hang guard, not a speed check) until every step is used.
    bool waitUntilScriptDone(std::chrono::milliseconds guard = std::chrono::seconds(30));
    // Waits until a hangs() step holds its caller.
    bool waitUntilHanging(std::chrono::milliseconds guard = std::chrono::seconds(30));
    void releaseHang();

    std::vector<std::string> log() const;
    std::string logText() const;
    // The log with the time each call reached the fake, for tests of the waits between
    // calls (lower bounds only: a loaded machine only makes the gaps longer).
    struct TimedEntry {
        std::string entry;
        Clock::time_point at;
    };
    std::vector<TimedEntry> timedLog() const;
    std::size_t stepsUsed() const;

    // ---- for the C functions (FakePcscApi.cpp) ----
    // Takes the next step if it is `call`; records `entry` in the log either way.
    std::optional<Step> take(const char* call, const std::string& entry);
    void holdIfHanging(const Step& step);
    SCARDCONTEXT openContext();
    bool closeContext(SCARDCONTEXT context);
    bool isContext(SCARDCONTEXT context) const;
    SCARDHANDLE openCard(SCARDCONTEXT context, DWORD protocol);
    bool closeCard(SCARDHANDLE card);
    bool isCard(SCARDHANDLE card) const;
    void setProtocol(SCARDHANDLE card, DWORD protocol);
    DWORD protocolOf(SCARDHANDLE card) const;
    void enter();
    void leave();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Step> steps_;
    std::size_t next_ = 0;
    std::vector<std::string> log_;
    std::vector<Clock::time_point> logTimes_;  // one per entry of log_
    std::vector<SCARDCONTEXT> contexts_;
    struct Card {
        SCARDHANDLE handle;
        SCARDCONTEXT context;
        DWORD protocol;
    };
    std::vector<Card> cards_;
    SCARDCONTEXT nextContext_ = 0x1000;
    SCARDHANDLE nextCard_ = 0x2000;
    bool hanging_ = false;
    bool released_ = false;
    int inFlight_ = 0;
};

// For the C functions: the fake that lives now, with the call counted as in progress (the
// fake's destructor waits for it); null while none lives. Pair with FakePcsc::leave().
FakePcsc* enterCurrent();

// Fixture: one fake per test, its script checked at the end.
class FakePcscTest : public ::testing::Test {
protected:
    void TearDown() override { pcsc.expectScriptDone(); }
    FakePcsc pcsc;
};

}  // namespace fakepcsc
