/*
 * Checks how RegAtrCardName picks a card type name for a card's ATR from a database directory.
 * Each case writes its entries into a fresh TempDatabase, runs findCardName, and compares the
 * result and getFoundName with the name expected, or with null. The cases cover the module value,
 * the ATR and mask lengths, the masking rule, the order of the walk, and entries that cannot be
 * read. The later tests cover a missing database, a second search on the same lookup, names that
 * are not UTF-8, and stray files, links, FIFOs and directories.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>
#include <vector>

#include "PlatformPaths.h"
#include "RegAtrCardName.h"
#include "TempDatabase.h"

namespace {
// Fourteen bytes, so index 13 is the last byte. Several cases change that byte with `with` to test
// the mask.
const Bytes kAtr = {0x3B, 0x8A, 0x80, 0x01, 'Z', 'R', 'X', 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x55};
// Each byte is 0xFF, so every ATR byte must be equal. Cases clear single bytes of it to loosen the
// rule for those bytes only.
const Bytes kFullMask(kAtr.size(), 0xFF);
// An entry matches only when its module value names this file byte for byte. The cases show that a
// directory part, another letter case or a trailing newline each make it fail.
const std::string kModule = platform::kCardModuleFileName;

// The defaults describe a card type that matches kAtr. Each value set to nullopt leaves that
// value's file unwritten, and unopenable turns the entry into a plain file in place of a
// directory.
struct Entry {
    std::string name;
    std::optional<std::string> module = kModule;  // nullopt: the value is missing
    std::optional<Bytes> atr = kAtr;
    std::optional<Bytes> mask = kFullMask;
    bool unopenable = false;
};

// Returns a changed copy and leaves the caller's bytes alone. at() throws std::out_of_range for an
// index past the end, so a mistyped case fails instead of writing out of bounds.
Bytes with(Bytes bytes, std::size_t index, std::uint8_t value) {
    bytes.at(index) = value;
    return bytes;
}

// Gives a copy one byte longer, for the length-mismatch cases. The mask case passes 0xFF so that
// only the length differs.
Bytes longer(Bytes bytes, std::uint8_t extra = 0x00) {
    bytes.push_back(extra);
    return bytes;
}

Bytes shorter(Bytes bytes) {
    bytes.pop_back();
    return bytes;
}

// One scenario: the entries, written in order; the ATR the card presents; and the name
// findCardName should report.
struct Case {
    const char* what;
    std::vector<Entry> entries;
    Bytes cardAtr;
    const char* expected;  // null: no match
};

std::vector<Case> cases() {
    // The case built from these shows that 33 bytes is the largest registered ATR that can match,
    // and that 34 bytes is refused even with a full mask.
    const Bytes atr33(33, 0x3B);
    const Bytes atr34(34, 0x3B);
    // This value's text before its NUL is right, but it is 4097 bytes long. Its case expects no
    // match, so a value larger than the lookup's area is refused as a whole and not cut short.
    std::string oversizedModule = kModule;
    oversizedModule.push_back('\0');
    oversizedModule.resize(4097, 'x');  // the name, its end, and more than the area holds
    // Traced on byte 13 with mask 0F: the card byte F5 masks to 05. A registered F5 therefore
    // fails, and a registered 05 matches. Of "b second" and "B first", 'B' (0x42) sorts before 'b'
    // (0x62), so B wins although it is written second. In the unopenable case, A is skipped for
    // lacking an ATR and B then ends the walk, so C is never reached.
    return {
        {"exact entry matches", {{"ZRX Card"}}, kAtr, "ZRX Card"},
        {"module with a directory part", {{"A", "/usr/lib/" + kModule}}, kAtr, nullptr},
        {"module in another letter case", {{"A", "LIBZRXCDM32.SO"}}, kAtr, nullptr},
        {"module with a newline after it", {{"A", kModule + "\n"}}, kAtr, nullptr},
        {"module of another maker", {{"A", "libother.so"}}, kAtr, nullptr},
        {"module ending in a NUL, as the registry stores text", {{"A", kModule + '\0'}}, kAtr, "A"},
        {"module value larger than its area", {{"A", oversizedModule}}, kAtr, nullptr},
        {"module value missing", {{"A", std::nullopt}}, kAtr, nullptr},
        {"ATR value missing", {{"A", kModule, std::nullopt}}, kAtr, nullptr},
        {"ATRMask value missing", {{"A", kModule, kAtr, std::nullopt}}, kAtr, nullptr},
        {"card ATR one byte longer", {{"A"}}, longer(kAtr), nullptr},
        {"card ATR one byte shorter", {{"A"}}, shorter(kAtr), nullptr},
        {"mask shorter than the ATR", {{"A", kModule, kAtr, shorter(kFullMask)}}, kAtr, nullptr},
        {"mask longer than the ATR", {{"A", kModule, kAtr, longer(kFullMask, 0xFF)}}, kAtr, nullptr},
        {"mask 00 lets any card byte match a registered 00",
         {{"A", kModule, with(kAtr, 13, 0x00), with(kFullMask, 13, 0x00)}}, kAtr, "A"},
        {"mask 00 never matches a registered byte other than 00",
         {{"A", kModule, kAtr, with(kFullMask, 13, 0x00)}}, kAtr, nullptr},
        {"mask FF demands equality", {{"A"}}, with(kAtr, 13, 0x54), nullptr},
        {"the mask is applied to the card's ATR only",
         {{"A", kModule, with(kAtr, 13, 0xF5), with(kFullMask, 13, 0x0F)}},
         with(kAtr, 13, 0xF5), nullptr},
        {"the masked card ATR equals the registered one",
         {{"A", kModule, with(kAtr, 13, 0x05), with(kFullMask, 13, 0x0F)}},
         with(kAtr, 13, 0xF5), "A"},
        {"registered ATR of 33 bytes, the largest", {{"A", kModule, atr33, Bytes(33, 0xFF)}}, atr33, "A"},
        {"registered ATR of 34 bytes", {{"A", kModule, atr34, Bytes(34, 0xFF)}}, atr34, nullptr},
        {"of two matches the first in byte order wins", {{"b second"}, {"B first"}}, kAtr, "B first"},
        {"entries that do not match are passed over",
         {{"A", "libother.so"}, {"B", kModule, with(kAtr, 0, 0x3F)}, {"C"}}, kAtr, "C"},
        {"a card type that cannot be opened ends the walk",
         {{"A", kModule, std::nullopt}, {"B", {}, {}, {}, true}, {"C"}}, kAtr, nullptr},
        {"an empty database", {}, kAtr, nullptr},
    };
}

// The directory is made before any value, so an entry with every value missing still exists as a
// card type. An unopenable entry gets only its plain file.
void write(TempDatabase& db, const Entry& entry) {
    if (entry.unopenable) {
        db.addUnopenableCardType(entry.name);
        return;
    }
    db.addCardType(entry.name);
    if (entry.module) db.setText(entry.name, "80000001", *entry.module);
    if (entry.atr) db.setValue(entry.name, "ATR", *entry.atr);
    if (entry.mask) db.setValue(entry.name, "ATRMask", *entry.mask);
}
}  // namespace

TEST(RegAtrCardName, RegistrationRules) {
    // Each case gets its own database, so the entries of one case never reach the next.
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        TempDatabase db;
        for (const Entry& entry : c.entries) write(db, entry);
        RegAtrCardName lookup(db.root());
        const PermissionsEnforced permissions;  // also when the tests run as root
        const bool found =
            lookup.findCardName(c.cardAtr.data(), static_cast<std::uint32_t>(c.cardAtr.size()));
        // The ASSERT_NE returns from the whole test, so a case that finds no name ends the loop,
        // and the cases after it are not checked.
        if (c.expected == nullptr) {
            EXPECT_FALSE(found);
            EXPECT_EQ(lookup.getFoundName(), nullptr);
        } else {
            EXPECT_TRUE(found);
            ASSERT_NE(lookup.getFoundName(), nullptr);
            EXPECT_STREQ(lookup.getFoundName(), c.expected);
        }
    }
}

// The directory is removed when db leaves the inner block, so the lookup gets a root that no
// longer exists.
TEST(RegAtrCardName, MissingDatabaseFindsNothing) {
    std::string root;
    {
        TempDatabase db;
        root = db.root();
    }
    RegAtrCardName lookup(root);
    EXPECT_FALSE(lookup.findCardName(kAtr.data(), static_cast<std::uint32_t>(kAtr.size())));
    EXPECT_EQ(lookup.getFoundName(), nullptr);
}

// The same lookup is searched twice. After a match, a search that fails must clear the earlier
// name and not still report "ZRX Card".
TEST(RegAtrCardName, SecondSearchThatFindsNothingLeavesNoName) {
    TempDatabase db;
    write(db, Entry{"ZRX Card"});
    RegAtrCardName lookup(db.root());
    ASSERT_TRUE(lookup.findCardName(kAtr.data(), static_cast<std::uint32_t>(kAtr.size())));
    EXPECT_STREQ(lookup.getFoundName(), "ZRX Card");

    // Byte 4 of kAtr is 'Z'. Under the full mask a 'Q' there makes the ATR differ.
    const Bytes other = with(kAtr, 4, 'Q');
    EXPECT_FALSE(lookup.findCardName(other.data(), static_cast<std::uint32_t>(other.size())));
    EXPECT_EQ(lookup.getFoundName(), nullptr);
}

#if !defined(_WIN32)  // the Windows code pages turn any bytes into text
TEST(RegAtrCardName, NameThatIsNotTextDoesNotMatch) {
    // Such a name could never become the card's UTF-16 name: the entry is passed over like
    // one whose values cannot be read, and a later one serves.
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    TempDatabase db;
    // 0xFF never occurs in UTF-8, so under C.UTF-8 this name cannot be converted.
    write(db, Entry{"ZRX \xFF Card"});
    RegAtrCardName lookup(db.root());
    EXPECT_FALSE(lookup.findCardName(kAtr.data(), static_cast<std::uint32_t>(kAtr.size())));
    EXPECT_EQ(lookup.getFoundName(), nullptr);

    // Written into the same database and searched with the same lookup object. The unconvertible
    // entry is still present while this search runs.
    write(db, Entry{"ZRX \xE3\x82\xAB Card"});  // text: U+30AB in UTF-8
    EXPECT_TRUE(lookup.findCardName(kAtr.data(), static_cast<std::uint32_t>(kAtr.size())));
    EXPECT_STREQ(lookup.getFoundName(), "ZRX \xE3\x82\xAB Card");
    // Restores the "C" locale that later tests in this program expect.
    std::setlocale(LC_ALL, "C");
}

TEST(RegAtrCardName, JapaneseNameIsFoundInAnAsciiLocale) {
    // The database holds its names in UTF-8 whatever the session's locale: a holder whose
    // session has none (C) still finds the card.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    TempDatabase db;
    // The source holds these characters as UTF-8, and the expected name is the same stored bytes,
    // unchanged.
    write(db, Entry{"ZRX テストカード"});
    RegAtrCardName lookup(db.root());
    EXPECT_TRUE(lookup.findCardName(kAtr.data(), static_cast<std::uint32_t>(kAtr.size())));
    EXPECT_STREQ(lookup.getFoundName(), "ZRX テストカード");
}

TEST(RegAtrCardName, OnlyDirectoriesAreCardTypes) {
    // Anything else in the root, sorted before the card type, is passed over: it neither
    // ends the walk nor holds it up.
    using Stray = TempDatabase::Stray;
    // "README" sorts before "ZRX Card", so each kind of stray is met before the card type during
    // the walk.
    for (const Stray kind : {Stray::File, Stray::Fifo, Stray::LinkToFile, Stray::DanglingLink}) {
        SCOPED_TRACE(static_cast<int>(kind));
        TempDatabase db;
        db.addStray("README", kind);
        write(db, Entry{"ZRX Card"});
        RegAtrCardName lookup(db.root());
        EXPECT_TRUE(lookup.findCardName(kAtr.data(), static_cast<std::uint32_t>(kAtr.size())));
        EXPECT_STREQ(lookup.getFoundName(), "ZRX Card");
    }

    // A link to a card type's directory is that card type.
    TempDatabase db;
    write(db, Entry{"ZRX Card"});
    // "A linked card" sorts before "ZRX Card", so the link is the first match. The name reported
    // is the link's own name, not its target's.
    std::filesystem::create_symlink(db.root() + "/ZRX Card", db.root() + "/A linked card");
    RegAtrCardName lookup(db.root());
    EXPECT_TRUE(lookup.findCardName(kAtr.data(), static_cast<std::uint32_t>(kAtr.size())));
    EXPECT_STREQ(lookup.getFoundName(), "A linked card");
}

TEST(RegAtrCardName, ValueThatIsNoFileCannotBeRead) {
    // A FIFO or a directory in place of a value is a value that cannot be read; the walk
    // goes on without waiting for a writer.
    for (const char* value : {"80000001", "ATR", "ATRMask"}) {
        SCOPED_TRACE(value);
        for (const bool fifo : {true, false}) {
            TempDatabase db;
            write(db, Entry{"A"});
            const std::string path = db.root() + "/A/" + value;
            // The value file is removed first because mkfifo and create_directory do not replace a
            // path that already exists.
            std::filesystem::remove(path);
            if (fifo) {
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            } else {
                std::filesystem::create_directory(path);
            }
            // "A" sorts before "B", so the broken entry is met first, and B must still be found
            // after it.
            write(db, Entry{"B"});
            RegAtrCardName lookup(db.root());
            EXPECT_TRUE(lookup.findCardName(kAtr.data(), static_cast<std::uint32_t>(kAtr.size())));
            EXPECT_STREQ(lookup.getFoundName(), "B");
        }
    }
}
#endif
