// Where secret blocks live on Windows: committed private pages of a region of their own,
// zero-filled and locked in memory (VirtualLock), given back whole.

#include <windows.h>

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "SecureWipe.h"

TEST(SecretBlockWin32, PagesOfItsOwnAndLocked) {
    for (std::uint32_t size : {1u, 4096u, 4097u, 100000u}) {
        SCOPED_TRACE(size);
        std::uint8_t* block = allocateSecretBlock(size);
        ASSERT_NE(block, nullptr);
        for (std::uint32_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << i;
        MEMORY_BASIC_INFORMATION region{};
        ASSERT_NE(::VirtualQuery(block, &region, sizeof region), 0u);
        EXPECT_EQ(region.AllocationBase, block);  // nothing else shares the region
        EXPECT_EQ(region.State, static_cast<DWORD>(MEM_COMMIT));
        EXPECT_EQ(region.Type, static_cast<DWORD>(MEM_PRIVATE));
        EXPECT_GE(region.RegionSize, size);
        // Unlocking succeeds only for locked pages; locked again for the release.
        EXPECT_TRUE(::VirtualUnlock(block, size)) << "not locked: " << ::GetLastError();
        ::VirtualLock(block, size);
        std::memset(block, 0x5A, size);
        releaseSecretBlock(block, size);
        ASSERT_NE(::VirtualQuery(block, &region, sizeof region), 0u);
        EXPECT_EQ(region.State, static_cast<DWORD>(MEM_FREE));
    }
}
