// QV_ICCard's connection against the scripted PC/SC service.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "CardScripts.h"

using namespace cardtest;
using fakepcsc::FakePcscTest;

namespace {
// Renders a list of NUL-terminated names, ended by an empty name, as each name followed by '|'.
// "A\0B\0\0" gives "A|B|", and a list that starts with its end gives "".
std::string multiString(const char* list) {
    std::string all;
    for (const char* p = list; *p != '\0'; p += std::strlen(p) + 1) all += std::string(p) + "|";
    return all;
}

// 33 bytes: the largest ATR, all of which the card object keeps.
const std::string kAtr33 = "3B FF 96 00 00 81 31 FE 43 80 31 80 65 B0 84 41 3D 11 20 02 28 "
                           "80 01 02 03 04 05 06 07 08 09 0A 0B";

class CardHandle : public FakePcscTest {};

TEST_F(CardHandle, ConnectKeepsStatusAndTheWholeNameListAndConvertsTheFirstName) {
    scriptConnect(pcsc, {.protocol = SCARD_PROTOCOL_T0, .names = {"ZRX Card Type A", "ZRX Card Type B"}});
    scriptRelease(pcsc);
    QV_ICCard card;
    card.connect(kReader);

    EXPECT_EQ(card.readerName(), kReader);
    // SCARD_PROTOCOL_T0 is 1 in PC/SC, so protocol() reports the negotiated protocol as its raw
    // bit value.
    EXPECT_EQ(card.protocol(), 1u);
    EXPECT_FALSE(card.inTransaction()) << "the status query's transaction is not the workflow's";
    // kAtr, the ATR the script reports when no .atr is given, is 13 bytes, and the hex text must
    // match it byte for byte.
    ASSERT_EQ(card.atrLen(), 13u);
    EXPECT_EQ(fakepcsc::hexText(card.atr(), card.atrLen()), kAtr);
    // cardName() holds the whole list with both names, while cardNameW() holds only the first,
    // converted.
    EXPECT_EQ(multiString(card.cardName()), "ZRX Card Type A|ZRX Card Type B|");
    EXPECT_EQ(std::u16string(card.cardNameW()), u"ZRX Card Type A");
}

TEST_F(CardHandle, ConnectKeepsAnAtrOfTheLargestLength) {
    scriptConnect(pcsc, {.atr = kAtr33});
    scriptRelease(pcsc);
    QV_ICCard card;
    card.connect(kReader);
    ASSERT_EQ(card.atrLen(), 33u);
    EXPECT_EQ(fakepcsc::hexText(card.atr(), card.atrLen()), kAtr33);
}

// Each failure inside connect leaves the object empty, with every handle it opened closed.
TEST_F(CardHandle, FailedConnectLeavesTheObjectEmpty) {
    // code is the ResultCode the thrown error must carry. Each script lists the service calls up
    // to the failure, followed by the closing calls for whatever had been opened.
    struct Case {
        const char* name;
        std::vector<fakepcsc::Step> script;
        ResultCode code;
    };
    // The codes are standard PC/SC values: SCARD_E_NO_SERVICE, SCARD_E_SHARING_VIOLATION,
    // SCARD_W_REMOVED_CARD from the failed reconnect, SCARD_E_UNKNOWN_CARD after two empty
    // listings, and SCARD_E_NO_MEMORY.
    const Case cases[] = {
        {"no service",
         {step::establishContext().fails(SCARD_E_NO_SERVICE)},
         0x8010001D},
        {"connect refused",
         {step::establishContext(),
          step::connect(kReader).fails(SCARD_E_SHARING_VIOLATION),  // another client holds it
          step::releaseContext()},
         0x8010000B},
        {"card reset during the status transaction, reconnect fails",
         {step::establishContext(), step::connect(kReader),
          step::beginTransaction().cardReset(),                     // reset by another client
          step::reconnect().cardRemoved(),                          // ...and pulled out
          step::disconnect(), step::releaseContext()},
         0x80100069},
        {"no card name registered for the ATR",
         {step::establishContext(), step::connect(kReader), step::beginTransaction(),
          step::status(kAtr, SCARD_PROTOCOL_T1), step::endTransaction(),
          step::listCards({}),                                      // "\0\0": two characters
          step::listCards({}), step::disconnect(), step::releaseContext()},
         0x8010000D},
        {"card listing fails",
         {step::establishContext(), step::connect(kReader), step::beginTransaction(),
          step::status(kAtr, SCARD_PROTOCOL_T1), step::endTransaction(),
          step::listCards({}).fails(SCARD_E_NO_MEMORY), step::disconnect(),
          step::releaseContext()},
         0x80100006},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases add their steps to the fixture's one service, each just before its own
        // connect.
        for (const auto& s : c.script) pcsc.add(s);
        QV_ICCard card;
        expectThrows([&] { card.connect(kReader); }, c.code);
        expectEmpty(card);
    }
}

TEST_F(CardHandle, ConnectOnAConnectedCardReleasesTheOldConnectionFirst) {
    scriptConnect(pcsc);
    scriptRelease(pcsc);  // the old card goes before the new context is opened
    scriptConnect(pcsc);
    scriptRelease(pcsc);
    QV_ICCard card;
    card.connect(kReader);
    // The second connect must end with a different handle, which shows a new connection rather
    // than the first one kept.
    const SCARDHANDLE first = card.hCard();
    card.connect(kReader);
    EXPECT_NE(card.hCard(), first);
}

TEST_F(CardHandle, ConnectWithoutAReaderIsAMissingArgument) {
    QV_ICCard card;
    // 0x80100004 is SCARD_E_INVALID_PARAMETER. With nothing scripted, the null reader is refused
    // before any service call.
    expectThrows([&] { card.connect(nullptr); }, 0x80100004);
    expectEmpty(card);
}

TEST_F(CardHandle, SetCardNameReplacesBothNamesAndIgnoresAnEmptyName) {
    scriptConnect(pcsc, {.names = {"ZRX Card Type A", "ZRX Card Type B"}});
    scriptRelease(pcsc);
    QV_ICCard card;
    card.connect(kReader);
    card.setCardName(nullptr);
    card.setCardName("");
    EXPECT_EQ(multiString(card.cardName()), "ZRX Card Type A|ZRX Card Type B|");

    // The argument points into the list that setCardName replaces, at its second name, and both
    // forms then hold that name alone.
    card.setCardName(card.cardName() + std::strlen(card.cardName()) + 1);  // a name from the list
    EXPECT_STREQ(card.cardName(), "ZRX Card Type B");
    EXPECT_EQ(std::u16string(card.cardNameW()), u"ZRX Card Type B");
}

TEST(CardName, ToWideConvertsFromTheLocalesEncodingUpToTheFirstNul) {
#ifdef _WIN32
    GTEST_SKIP() << "written for a UTF-8 locale; TextConversionWin32Test covers the code page";
#endif
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    char16_t* wide = nullptr;
    // The embedded NUL ends the input, so "second" is never read. The escaped bytes are the UTF-8
    // of the katakana expected on the next line, and 0 means success.
    ASSERT_EQ(QV_ICCard::toWide("ZRX\xE3\x82\xAB\xE3\x83\xBC\xE3\x83\x89\0second", &wide), 0u);
    EXPECT_EQ(std::u16string(wide), u"ZRXカード");
    std::free(wide);

    // 0x80100001, SCARD_F_INTERNAL_ERROR, comes back both for 0xFF, which is no UTF-8 byte, and
    // for a null output pointer.
    EXPECT_EQ(QV_ICCard::toWide("invalid \xFF", &wide), 0x80100001u);
    EXPECT_EQ(QV_ICCard::toWide("text", nullptr), 0x80100001u);
    std::setlocale(LC_ALL, "C");
}

TEST(CardName, SetCardNameThatCannotBeConvertedLeavesNoNames) {
#ifdef _WIN32
    GTEST_SKIP() << "written for a UTF-8 locale; TextConversionWin32Test covers the code page";
#endif
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    QV_ICCard card;
    card.setCardName("ZRX");
    // The failed conversion leaves neither name, not even the "ZRX" set just before.
    expectThrows([&] { card.setCardName("bad \xFF"); }, 0x80100001);
    EXPECT_EQ(card.cardName(), nullptr);
    EXPECT_EQ(card.cardNameW(), nullptr);
    std::setlocale(LC_ALL, "C");
}

TEST(CardHandleEmpty, ReleaseOnAnEmptyObjectDoesNothing) {
    // The script is empty, so expectScriptDone at the end shows that release on an unconnected
    // object made no service call.
    fakepcsc::FakePcsc pcsc;  // no call expected
    QV_ICCard card;
    card.release();
    expectEmpty(card);
    pcsc.expectScriptDone();
}
}  // namespace
