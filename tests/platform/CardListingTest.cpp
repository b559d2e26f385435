// The card listing by ATR over a database written by the test, with Windows' matching rule
// and result form.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CardListing.h"
#include "HexText.h"

namespace {
using testsupport::Bytes;
using testsupport::hex;

// An ATR in a 33-byte block, as callers hand it over.
std::vector<std::uint8_t> atrBlock(const std::string& text) {
    // Pads with zeros to platform::kMaxAtrBytes, so listCardsByAtr receives a fixed-size block and
    // must work out the ATR's length from its bytes.
    Bytes bytes = hex(text);
    bytes.resize(platform::kMaxAtrBytes, 0);
    return bytes;
}

class CardListing : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, giving each test a fresh root that TearDown
        // removes.
        char pattern[] = "/tmp/oskerin-cards-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // create_directories makes the card type's directory on its first value, and is harmless on
    // later values.
    void value(const std::string& type, const std::string& name, const Bytes& bytes) {
        std::filesystem::create_directories(root_ + "/" + type);
        std::ofstream(root_ + "/" + type + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
    // An empty mask leaves ATRMask unwritten. Such an entry, like "Unmasked" below, then matches
    // only its exact ATR.
    void cardType(const std::string& type, const std::string& atr, const std::string& mask) {
        value(type, "80000001", Bytes{'l', 'i', 'b'});
        value(type, "ATR", hex(atr));
        if (!mask.empty()) value(type, "ATRMask", hex(mask));
    }
    // The listing as "name|name|", checking the size query against the filled list.
    std::string list(const std::string& atr) {
        const std::vector<std::uint8_t> block = atrBlock(atr);
        std::uint32_t size = 0;
        // The first call passes no buffer and gets back only the size. The second call fills a
        // buffer of exactly that size and must report the same length.
        EXPECT_EQ(platform::listCardsByAtr(root_.c_str(), block.data(), nullptr, &size), 0u);
        std::string names(size, 'x');
        std::uint32_t length = size;
        EXPECT_EQ(platform::listCardsByAtr(root_.c_str(), block.data(), names.data(), &length), 0u);
        EXPECT_EQ(length, size);
        EXPECT_GE(size, 2u);
        EXPECT_EQ(names.substr(size - 2), std::string("\0", 1) + std::string("\0", 1));
        std::string joined;
        // Each step jumps past the next NUL, and the loop stops at the closing empty name. For
        // example, "A\0B\0\0" with size 5 gives "A|B|".
        for (std::size_t at = 0; at < size && names[at] != '\0'; at = names.find('\0', at) + 1) {
            joined += names.substr(at, names.find('\0', at) - at) + "|";
        }
        return joined;
    }
    std::string root_;
};

TEST(AtrLength, TakenFromTheAtrsOwnStructure) {
    struct Case {
        const char* atr;
        std::size_t length;
    };
    const Case cases[] = {
        {"3B 00", 2},                                      // no interface or historical bytes
        {"3B 88 80 01 5A 52 58 41 00 00 00 00 00", 13},    // TD1 announces T=1: TCK follows
        {"3B 02 14 50", 4},                                // two historical bytes, T=0: no TCK
        {"3B 95 13 81 01 80 73 FF 01 00 0B", 11},          // TA1, TD1 (T=1), TD2 (T=1)...
        {"3B FF 00 00 00 FF FF FF FF FF FF FF FF FF FF FF", 0},  // runs past 33 bytes
    };
    for (const Case& c : cases) {
        // The expected length comes from the ATR's own bytes, not the zero padding. The last case
        // gives 0 because its structure runs past the 33-byte block.
        EXPECT_EQ(platform::atrLength(atrBlock(c.atr).data()), c.length) << c.atr;
    }
}

TEST_F(CardListing, MatchesByLengthAndMaskAndKeepsTheDatabaseOrder) {
    cardType("ZRX Card Type B", "3B 88 80 01 5A 52 58 41 00 00 00 00 00",
             "FF FF FF FF FF FF FF FF 00 00 00 00 00");  // any serial number
    cardType("ZRX Card Type A", "3B 88 80 01 5A 52 58 41 00 00 00 00 00",
             "FF FF FF FF FF FF FF FF FF FF FF FF FF");
    cardType("Other Card", "3B 88 80 01 5A 52 58 42 00 00 00 00 00",
             "FF FF FF FF FF FF FF FF 00 00 00 00 00");
    cardType("Unmasked", "3B 88 80 01 5A 52 58 41 11 22 33 44 09", "");
    // Its 12 bytes never match a 13-byte card ATR, whatever the bytes are.
    cardType("Short", "3B 88 80 01 5A 52 58 41 00 00 00 00", "");  // one byte shorter

    // Type A comes before Type B although B was written first, so the list does not follow the
    // order of writing.
    EXPECT_EQ(list("3B 88 80 01 5A 52 58 41 00 00 00 00 00"), "ZRX Card Type A|ZRX Card Type B|");
    EXPECT_EQ(list("3B 88 80 01 5A 52 58 41 11 22 33 44 09"), "Unmasked|ZRX Card Type B|");
    // The last byte 55 differs from Unmasked's 09 and from Type A's 00 under an FF mask byte. Type
    // B masks bytes 8 to 12 with 00, so it alone matches.
    EXPECT_EQ(list("3B 88 80 01 5A 52 58 41 11 22 33 44 55"), "ZRX Card Type B|");
    // Byte 7 is covered by FF in every entry and differs from all of them, so the list is empty
    // but still ends in two NULs.
    EXPECT_EQ(list("3B 88 80 01 5A 52 58 43 00 00 00 00 00"), "");
}

TEST_F(CardListing, UnusableEntriesAreSkipped) {
    // Each entry here is unusable in its own way: a 3-byte mask for a 4-byte ATR, a missing ATR,
    // and an ATR longer than the 33-byte block. Only "Good" is listed.
    cardType("Mask Of Another Length", "3B 02 14 50", "FF FF FF");
    value("No ATR", "80000001", Bytes{'l'});
    value("ATR Too Long", "ATR", Bytes(40, 0x3B));
    cardType("Good", "3B 02 14 50", "");
    EXPECT_EQ(list("3B 02 14 50"), "Good|");
}

TEST_F(CardListing, SizeQueryBufferTooSmallAndMissingRoot) {
    cardType("ZRX Card Type A", "3B 02 14 50", "");
    const std::vector<std::uint8_t> atr = atrBlock("3B 02 14 50");
    char small[4];
    std::uint32_t length = sizeof small;
    // A 4-byte buffer is too small. The call fails and sets length to the 17 bytes needed.
    EXPECT_EQ(platform::listCardsByAtr(root_.c_str(), atr.data(), small, &length), 0x80100008u);
    EXPECT_EQ(length, 17u);  // "ZRX Card Type A" + NUL + the closing NUL
    EXPECT_EQ(platform::listCardsByAtr(root_.c_str(), atr.data(), nullptr, nullptr), 0x80100004u);

    const std::string missing = root_ + "/missing";
    length = 0;
    // A root that does not exist is no error. It gives an empty list of 2 bytes.
    EXPECT_EQ(platform::listCardsByAtr(missing.c_str(), atr.data(), nullptr, &length), 0u);
    EXPECT_EQ(length, 2u) << "no database: no card names";

    const std::vector<std::uint8_t> bad = atrBlock("3B FF 00 00 00 FF FF FF FF FF FF FF FF FF FF FF");
    // An ATR whose length cannot be taken, one for which atrLength gives 0, is refused with an
    // error code.
    EXPECT_EQ(platform::listCardsByAtr(root_.c_str(), bad.data(), nullptr, &length), 0x80100015u);
}
}  // namespace
