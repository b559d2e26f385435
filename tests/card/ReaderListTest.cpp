// The reader list and the card presence test against the scripted PC/SC service.
#include <gtest/gtest.h>

#include "CardScripts.h"
#include "QV_ResourceManager.h"

using namespace cardtest;

namespace {
// Adds nothing to the base fixture, so each test supplies its whole script, including the context
// setup and release.
class ReaderList : public fakepcsc::FakePcscTest {};

// listReaders calls the service twice, first for the size and then for the names. The states keep
// the service's order and start with dwCurrentState 0.
TEST_F(ReaderList, ListsReadersInTheServicesOrder) {
    pcsc.script({
        step::establishContext(),
        step::listReaders({"Reader 0", "Reader 1"}),  // size query
        step::listReaders({"Reader 0", "Reader 1"}),  // the names
        step::releaseContext(),
    });
    QV_ResourceManager readers;
    ASSERT_EQ(readers.listReaders(), 0u);
    ASSERT_EQ(readers.readerCount, 2u);
    EXPECT_STREQ(readers.readerStates[0].szReader, "Reader 0");
    EXPECT_STREQ(readers.readerStates[1].szReader, "Reader 1");
    EXPECT_EQ(readers.readerStates[1].dwCurrentState, 0u);
}

// Three calls, each failing differently. An empty reader list is an error that leaves readerNames
// null. A failed context setup is followed by no release step. A names call that fails after the
// size query still releases the context and leaves readerStates null with a count of 0.
TEST_F(ReaderList, NoReadersAndFailuresLeaveTheListEmpty) {
    pcsc.script({
        step::establishContext(),
        step::listReaders({}),  // pcsc-lite: no readers available
        step::releaseContext(),
        step::establishContext().fails(SCARD_E_NO_SERVICE),  // no context: nothing to release
        step::establishContext(),
        step::listReaders({"Reader 0"}),  // size query
        step::listReaders({"Reader 0", "Reader 1"}).fails(SCARD_E_INSUFFICIENT_BUFFER),
        step::releaseContext(),
    });
    QV_ResourceManager readers;
    EXPECT_EQ(readers.listReaders(), 0x8010002Eu);
    EXPECT_EQ(readers.readerCount, 0u);
    EXPECT_EQ(readers.readerNames, nullptr);
    EXPECT_EQ(readers.listReaders(), 0x8010001Du);
    EXPECT_EQ(readers.listReaders(), 0x80100008u);
    EXPECT_EQ(readers.readerCount, 0u);
    EXPECT_EQ(readers.readerStates, nullptr);
}

// Each case scripts its own context, one status query and a release. A present card gives 0, while
// an empty reader and a present but mute card give the same code. A failed query gives a different
// code.
TEST_F(ReaderList, PresenceTestCountsAMuteCardAsNoCard) {
    struct Case {
        DWORD eventState;
        LONG result;
        ResultCode expected;
    };
    const Case cases[] = {
        {SCARD_STATE_PRESENT | SCARD_STATE_INUSE, SCARD_S_SUCCESS, 0},
        {SCARD_STATE_EMPTY, SCARD_S_SUCCESS, 0x8010000C},
        {SCARD_STATE_PRESENT | SCARD_STATE_MUTE, SCARD_S_SUCCESS, 0x8010000C},
        {0, SCARD_E_UNKNOWN_READER, 0x80100009},
    };
    for (const Case& c : cases) {
        pcsc.script({
            step::establishContext(),
            c.result == SCARD_S_SUCCESS ? step::getStatusChange("Reader 1", c.eventState)
                                        : step::getStatusChange("Reader 1", 0).fails(c.result),
            step::releaseContext(),
        });
        // The state is printed in hex so that a failure shows which case it was.
        EXPECT_EQ(checkCardInReader("Reader 1"), c.expected) << std::hex << c.eventState;
    }
    // A null reader name is rejected before any service call, since nothing is scripted for it.
    EXPECT_EQ(checkCardInReader(nullptr), 0x80100004u);
}
}  // namespace
