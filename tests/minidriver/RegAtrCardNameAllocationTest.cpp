// The look-ups over the smart card database when memory runs out part way: this program
// replaces the global operator new so that a test can make every allocation from the n-th
// on fail, as on a heap that has run out, for each n in turn.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <new>

#include "CardListing.h"
#include "PlatformPaths.h"
#include "RegAtrCardName.h"
#include "TempDatabase.h"

namespace {
// Allocations still allowed before the heap runs out; negative: no limit.
long g_allowed = -1;
bool g_ranOut = false;

void* allocate(std::size_t size) {
    if (g_allowed == 0) {
        g_ranOut = true;
        throw std::bad_alloc();
    }
    if (g_allowed > 0) --g_allowed;
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms too: a sanitizer's runtime would otherwise serve them itself.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
    return operator new(size, nothrow);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {
const Bytes kAtr = {0x3B, 0x85, 0x01, 'Z', 'R', 'X', 0x00, 0x01, 0xD5};

// Runs `call` with the heap running out after 0, 1, 2, ... allocations until it completes
// without running out; `check` is given whether it ran out. Gives the number of runs.
int sweep(const std::function<void()>& call, const std::function<void(bool)>& check) {
    for (int n = 0; n < 10000; ++n) {
        g_ranOut = false;
        g_allowed = n;
        call();
        g_allowed = -1;
        check(g_ranOut);
        if (!g_ranOut) return n + 1;
    }
    ADD_FAILURE() << "the call never completed";
    return 0;
}

class OutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);  // the names are converted
        db.setText("Another Card", "80000001", "libother.so");
        db.setValue("Another Card", "ATR", kAtr);
        db.setValue("Another Card", "ATRMask", Bytes(kAtr.size(), 0xFF));
        db.setText("ZRX Card", "80000001", platform::kCardModuleFileName);
        db.setValue("ZRX Card", "ATR", kAtr);
        db.setValue("ZRX Card", "ATRMask", Bytes(kAtr.size(), 0xFF));
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
    TempDatabase db;
};
}  // namespace

TEST_F(OutOfMemory, RegistrationLookUpGivesFalse) {
    RegAtrCardName lookup(db.root());
    bool found = false;
    const int runs = sweep(
        [&] { found = lookup.findCardName(kAtr.data(), static_cast<std::uint32_t>(kAtr.size())); },
        [&](bool ranOut) {
            SCOPED_TRACE(ranOut ? "ran out" : "enough memory");
            EXPECT_EQ(found, !ranOut);
            if (ranOut) {
                EXPECT_EQ(lookup.getFoundName(), nullptr);
            } else {
                EXPECT_STREQ(lookup.getFoundName(), "ZRX Card");
            }
        });
    EXPECT_GT(runs, 5);  // the walk does allocate: the failures above were met
}

TEST_F(OutOfMemory, CardListingGivesNoMemory) {
    std::uint8_t atr[platform::kMaxAtrBytes] = {};
    std::copy(kAtr.begin(), kAtr.end(), atr);
    char names[64] = {};
    std::uint32_t length = 0;
    ResultCode result = 0;
    const int runs = sweep(
        [&] {
            length = sizeof names;
            result = platform::listCardsByAtr(db.root().c_str(), atr, names, &length);
        },
        [&](bool ranOut) {
            EXPECT_EQ(result, ranOut ? 0x80100006u : 0u);
            if (!ranOut) {
                EXPECT_EQ(std::string(names, length), std::string("Another Card\0ZRX Card\0\0", 23));
            }
        });
    EXPECT_GT(runs, 5);
}
