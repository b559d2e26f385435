/*
 * Tests QV_BinaryBuffer construction, its length-then-bytes ordering, and the wiping of blocks it
 * releases. A replacement observeSecretRelease copies each released block as it is at release
 * time. The tests then count those copies to see which blocks were freed and check that each copy
 * holds only zeros.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "QV_BinaryBuffer.h"
#include "QV_RVException.h"
#include "SecretReleaseObserver.h"
#include "SecureWipe.h"

namespace {
// Every block released through releaseSecretBlock, as its bytes were at that moment.
std::vector<std::vector<std::uint8_t>> g_released;
}  // namespace

// Linked in place of the tool's observer, which does nothing.
void observeSecretRelease(const std::uint8_t* block, std::uint32_t n) noexcept {
    // The tests expect only zeros here, so the observer sees each block after it has been wiped.
    g_released.emplace_back(block, block + n);
}

namespace {
// The vector gives the brace list contiguous storage to hand to the constructor.
QV_BinaryBuffer bytes(std::initializer_list<std::uint8_t> b) {
    std::vector<std::uint8_t> v(b);
    return QV_BinaryBuffer(v.data(), static_cast<std::uint32_t>(v.size()));
}

class BinaryBuffer : public ::testing::Test {
protected:
    // Cleared so that blocks released by earlier tests do not count in this one.
    void SetUp() override { g_released.clear(); }
};

// True for an empty vector.
bool allZero(const std::vector<std::uint8_t>& v) {
    for (auto b : v) {
        if (b != 0) return false;
    }
    return true;
}
}  // namespace

TEST_F(BinaryBuffer, ConstructionCases) {
    const QV_BinaryBuffer empty;
    EXPECT_EQ(empty.getBinary(), nullptr);
    EXPECT_EQ(empty.getLength(), 0u);

    // Null data with a nonzero length gives a zero-filled block of that length, while data with
    // length 0 (below) gives no block at all.
    const QV_BinaryBuffer zeros(nullptr, 5);
    ASSERT_NE(zeros.getBinary(), nullptr);
    EXPECT_EQ(zeros.getLength(), 5u);
    for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(zeros.getBinary()[i], 0);

    const std::uint8_t pin[] = {'1', '2', '3', '4'};
    const QV_BinaryBuffer none(pin, 0);
    EXPECT_EQ(none.getBinary(), nullptr);
    EXPECT_EQ(none.getLength(), 0u);

    const QV_BinaryBuffer copied(pin, 4);
    ASSERT_EQ(copied.getLength(), 4u);
    EXPECT_EQ(std::memcmp(copied.getBinary(), pin, 4), 0);
}

// Length decides first: five FF bytes order below six zero bytes. Equal lengths are compared as
// unsigned bytes, so 0x85 orders above 5 and 'a' (0x61) above 'A' (0x41).
TEST_F(BinaryBuffer, CompareOrdersByLengthThenUnsignedBytes) {
    struct Case {
        QV_BinaryBuffer a, b;
        int expected;
    };
    const Case cases[] = {
        {QV_BinaryBuffer(), QV_BinaryBuffer(), 0},
        {QV_BinaryBuffer(), bytes({0}), -1},
        {bytes({0}), QV_BinaryBuffer(), 1},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), bytes({0, 0, 0, 0, 0, 0}), -1},
        {bytes({1, 2, 3, 4, 6}), bytes({1, 2, 3, 4, 5}), 1},
        {bytes({1, 2, 3, 4, 5}), bytes({1, 2, 3, 4, 0x85}), -1},  // unsigned, not signed char
        {bytes({'a', 'b', 'c'}), bytes({'A', 'B', 'C'}), 1},
        {bytes({'1', '2', '3', '4'}), bytes({'1', '2', '3', '4'}), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.a.compare(c.b), c.expected);
}

TEST_F(BinaryBuffer, DestructionWipesBytesBeforeFreeing) {
    { const QV_BinaryBuffer secret = bytes({'9', '8', '7', '6', '5', '4'}); }
    ASSERT_EQ(g_released.size(), 1u);
    EXPECT_EQ(g_released[0].size(), 6u);
    EXPECT_TRUE(allZero(g_released[0]));
}

// Assigning equal bytes keeps the same block; the one release is the temporary returned by
// bytes().
TEST_F(BinaryBuffer, AssignmentOfEqualBytesChangesNothing) {
    QV_BinaryBuffer target = bytes({1, 2, 3});
    const std::uint8_t* before = target.getBinary();
    target = bytes({1, 2, 3});
    EXPECT_EQ(target.getBinary(), before);
    // Only the temporary source was released.
    EXPECT_EQ(g_released.size(), 1u);
}

TEST_F(BinaryBuffer, AssignmentReplacesAndWipesOldBytes) {
    QV_BinaryBuffer target = bytes({'o', 'l', 'd'});
    const QV_BinaryBuffer source = bytes({'n', 'e', 'w', '!'});
    // Cleared so that only the assignment's releases are counted.
    g_released.clear();
    target = source;
    ASSERT_EQ(g_released.size(), 1u);
    EXPECT_EQ(g_released[0].size(), 3u);
    EXPECT_TRUE(allZero(g_released[0]));
    ASSERT_EQ(target.getLength(), 4u);
    EXPECT_EQ(target.compare(source), 0);
    // The target receives its own block rather than sharing the source's.
    EXPECT_NE(target.getBinary(), source.getBinary());
}

TEST(SecureWipe, WipesAndToleratesNull) {
    std::uint8_t area[4] = {1, 2, 3, 4};
    secureWipe(area, sizeof area);
    for (auto b : area) EXPECT_EQ(b, 0);
    secureWipe(nullptr, 0);
    // releaseSecretBlock must accept a null block even when it is given a nonzero length.
    releaseSecretBlock(nullptr, 10);
}
