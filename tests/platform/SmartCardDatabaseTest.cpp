// The smart card database directory and the card listing by ATR over what an administrator
// may leave in it besides card types.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <string>

#include "CardListing.h"
#include "SmartCardDatabase.h"
#include "TempDatabase.h"

namespace {
const Bytes kAtr = {0x3B, 0x85, 0x01, 'Z', 'R', 'X', 0x00, 0x01, 0xD5};

class SmartCardDatabase : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr); }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }

    void cardType(const std::string& name) {
        db.setText(name, "80000001", "libzrxcdm32.so");
        db.setValue(name, "ATR", kAtr);
        db.setValue(name, "ATRMask", Bytes(kAtr.size(), 0xFF));
    }
    // Replaces `value` of the card type `name` by something that is not a regular file.
    void oddValue(const std::string& name, const std::string& value, bool fifo) {
        const std::string path = db.root() + "/" + name + "/" + value;
        std::filesystem::remove(path);
        if (fifo) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else {
            std::filesystem::create_symlink("/dev/zero", path);  // a device
        }
    }
    // The listing for kAtr as "name|name|".
    std::string list() {
        std::uint8_t atr[platform::kMaxAtrBytes] = {};
        std::copy(kAtr.begin(), kAtr.end(), atr);
        char names[512] = {};
        std::uint32_t length = sizeof names;
        const PermissionsEnforced permissions;
        EXPECT_EQ(platform::listCardsByAtr(db.root().c_str(), atr, names, &length), 0u);
        std::string joined;
        for (const char* at = names; *at != '\0'; at += std::strlen(at) + 1) {
            joined += std::string(at) + "|";
        }
        return joined;
    }

    TempDatabase db;
};
}  // namespace

TEST_F(SmartCardDatabase, ListingPassesOverWhatIsNotAUsableCardType) {
    using Stray = TempDatabase::Stray;
    db.addStray("A file", Stray::File);
    db.addStray("B fifo", Stray::Fifo);
    db.addStray("C link", Stray::LinkToFile);
    db.addStray("D dangling", Stray::DanglingLink);
    cardType("E \xFF not text");  // matches, but its name is no UTF-8
    db.addUnopenableCardType("F locked");
    cardType("G fifo ATR");
    oddValue("G fifo ATR", "ATR", true);
    cardType("H device ATR");
    oddValue("H device ATR", "ATR", false);
    cardType("I card");
    std::filesystem::create_symlink(db.root() + "/I card", db.root() + "/J linked");
    cardType("K \xE3\x82\xAB");  // U+30AB: text

    EXPECT_EQ(list(), "I card|J linked|K \xE3\x82\xAB|");
}

TEST_F(SmartCardDatabase, OnlyDirectoriesAreEnumerated) {
    db.addStray("A file", TempDatabase::Stray::File);
    db.addStray("B fifo", TempDatabase::Stray::Fifo);
    db.addStray("C dangling", TempDatabase::Stray::DanglingLink);
    db.addUnopenableCardType("D locked");
    cardType("E card");

    const PermissionsEnforced permissions;
    platform::SmartCardDbKey root;
    ASSERT_TRUE(root.openRoot(db.root().c_str()));
    char name[256];
    ASSERT_TRUE(root.enumCardType(0, name, sizeof name));
    EXPECT_STREQ(name, "D locked");  // listed, but cannot be opened
    platform::SmartCardDbKey type;
    EXPECT_FALSE(type.openCardType(root, name));
    ASSERT_TRUE(root.enumCardType(1, name, sizeof name));
    EXPECT_STREQ(name, "E card");
    EXPECT_FALSE(root.enumCardType(2, name, sizeof name));

    // Values: FIFOs and devices fail at once instead of waiting or reading without end.
    cardType("F odd");
    oddValue("F odd", "ATR", true);
    oddValue("F odd", "ATRMask", false);
    ASSERT_TRUE(root.openRoot(db.root().c_str()));
    ASSERT_TRUE(type.openCardType(root, "F odd"));
    std::uint8_t data[32];
    for (const char* value : {"ATR", "ATRMask"}) {
        std::uint32_t size = sizeof data;
        EXPECT_FALSE(type.queryValue(value, data, &size)) << value;
    }
    std::uint32_t size = sizeof data;
    EXPECT_TRUE(type.queryValue("80000001", data, &size));
    EXPECT_EQ(size, 14u);
}
