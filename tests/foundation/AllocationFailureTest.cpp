#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ios>

#include "QV_BinaryBuffer.h"
#include "QV_RVException.h"
#include "SecureWipe.h"

// This program links its own secret-block allocator in place of the tool's, so that a test
// can make the heap refuse the next block as a heap that has run out would.
namespace {
bool g_refuseNext = false;
}

std::uint8_t* allocateSecretBlock(std::uint32_t n) noexcept {
    if (n == 0) return nullptr;
    if (g_refuseNext) {
        g_refuseNext = false;
        return nullptr;
    }
    return static_cast<std::uint8_t*>(std::calloc(n, 1));
}

void releaseSecretBlock(std::uint8_t* block, std::uint32_t n) noexcept {
    secureWipe(block, n);
    std::free(block);
}

namespace {
void expectError(const std::function<void()>& access, ResultCode value) {
    try {
        access();
        ADD_FAILURE() << "did not throw " << std::hex << value;
    } catch (const QV_RVException& e) {
        EXPECT_EQ(e.getReturnValue(), value) << std::hex << e.getReturnValue();
    }
}
}  // namespace

TEST(BinaryBufferAllocation, ConstructionFailureIsRecordedAndReportedAtFirstAccess) {
    g_refuseNext = true;
    const QV_BinaryBuffer failed(nullptr, 8);  // does not throw
    expectError([&] { (void)failed.getBinary(); }, 0x80100006);
    expectError([&] { (void)failed.getLength(); }, 0x80100006);
    expectError([&] { (void)failed.compare(QV_BinaryBuffer()); }, 0x80100006);
    // A sound buffer compared with the failed one does not throw: only `this` is checked.
    EXPECT_EQ(QV_BinaryBuffer(nullptr, 8).compare(failed), 1);

    // Assigning the failed buffer reports its error instead of handing out zero bytes.
    QV_BinaryBuffer target;
    expectError([&] { target = failed; }, 0x80100006);
    EXPECT_EQ(target.getBinary(), nullptr);
}

TEST(BinaryBufferAllocation, AssignmentFailureReachesTheCaller) {
    const std::uint8_t pin[] = {'1', '2', '3', '4'};
    const QV_BinaryBuffer source(pin, 4);
    QV_BinaryBuffer target;
    g_refuseNext = true;
    expectError([&] { target = source; }, 0x80100001);
}
