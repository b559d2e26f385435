// The fake's script reader: a typo in a scripted APDU or ATR fails the test that wrote it
// instead of scripting other bytes.
#include <gtest/gtest.h>

#include <stdexcept>

#include "FakePcsc.h"

namespace {
TEST(FakePcscHex, ReadsDigitsOfEitherCaseWithOrWithoutSpaces) {
    EXPECT_EQ(fakepcsc::hex("00 b2 01 64 00"), (fakepcsc::Bytes{0x00, 0xB2, 0x01, 0x64, 0x00}));
    EXPECT_EQ(fakepcsc::hex("6A83"), (fakepcsc::Bytes{0x6A, 0x83}));
    EXPECT_TRUE(fakepcsc::hex("").empty());
}

TEST(FakePcscHex, BadDigitsAndOddCountsThrow) {
    for (const char* text : {"00 B2 01 6G 00", "90 0", "0x90 00", "90-00", "9"}) {
        EXPECT_THROW(fakepcsc::hex(text), std::invalid_argument) << text;
        EXPECT_THROW(fakepcsc::step::transmit(text), std::invalid_argument) << text;
    }
}
}  // namespace
