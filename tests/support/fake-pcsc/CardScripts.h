#pragma once
// The card layer's side of the conversation with the scripted PC/SC service (connect,
// release), shared by every fake-PC/SC test that needs a connected card, and the checks that
// go with it. Needs the card library as well as pcsc_fake.
#include <string>
#include <vector>

#include "ExpectThrows.h"
#include "FakePcsc.h"
#include "QV_ICCard.h"
#include "QV_RVException.h"

namespace cardtest {
using fakepcsc::FakePcsc;
namespace step = fakepcsc::step;

inline constexpr char kReader[] = "Reader 0";
// A T=1 ATR whose historical bytes begin with "ZRX".
inline constexpr char kAtr[] = "3B 88 80 01 5A 52 58 41 00 00 00 00 00";

// The card a connection finds: the reader it is in, its ATR and protocol, the card names
// the service lists for the ATR.
struct CardInReader {
    std::string reader = kReader;
    std::string atr = kAtr;
    DWORD protocol = SCARD_PROTOCOL_T1;
    std::vector<std::string> names = {"ZRX Card Type A"};
};

// What a successful QV_ICCard::connect says to the service.
inline void scriptConnect(FakePcsc& pcsc, const CardInReader& card = {}) {
    pcsc.script({
        step::establishContext(),                    // the card's own context
        step::connect(card.reader, card.protocol),   // shared, T=0 or T=1
        step::beginTransaction(),                    // the status query's own transaction
        step::status(card.atr, card.protocol),       // ATR and active protocol
        step::endTransaction(),                      // ...ended at once
        step::listCards(card.names),                 // size of the name list
        step::listCards(card.names),                 // the names
    });
}

// What releasing a connected card says.
inline void scriptRelease(FakePcsc& pcsc) {
    pcsc.script({
        step::disconnect(),      // leaving the card as it is
        step::releaseContext(),  // the card's own context
    });
}

inline void expectEmpty(const QV_ICCard& card) {
    EXPECT_EQ(card.hContext(), 0);
    EXPECT_EQ(card.hCard(), 0);
    EXPECT_TRUE(card.readerName().empty());
    EXPECT_EQ(card.atrLen(), 0u);
    for (std::uint32_t i = 0; i < platform::kMaxAtrBytes; ++i) EXPECT_EQ(card.atr()[i], 0);
    EXPECT_EQ(card.cardName(), nullptr);
    EXPECT_EQ(card.cardNameW(), nullptr);
    EXPECT_EQ(card.protocol(), 0u);
    EXPECT_FALSE(card.inTransaction());
}
}  // namespace cardtest
