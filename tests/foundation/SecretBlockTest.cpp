// Where secret blocks live on Linux: pages of their own, left out of core dumps, locked out of
// swap where the memory-lock limit allows, and still usable where it does not.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "SecureWipe.h"

namespace {

// The VmFlags of the mapping that holds `address`, from /proc/self/smaps ("" when none).
std::string vmFlags(const void* address) {
    const auto where = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t start = 0, end = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2 && line.find(':') != 5) {
            inside = start <= where && where < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line.substr(8) + " ";
        }
    }
    return "";
}

bool hasFlag(const std::string& flags, const char* flag) {
    return flags.find(std::string(" ") + flag + " ") != std::string::npos;
}

// Allocates, checks what the pages say, fills and releases; the checks of one block.
void checkBlock(std::uint32_t size, bool expectLocked) {
    std::uint8_t* block = allocateSecretBlock(size);
    ASSERT_NE(block, nullptr);
    for (std::uint32_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << i;
    const std::string flags = vmFlags(block);
    EXPECT_TRUE(hasFlag(flags, "dd")) << "not left out of core dumps: " << flags;
    EXPECT_EQ(hasFlag(flags, "lo"), expectLocked) << flags;
    // The block's mapping ends with its pages: nothing else shares them.
    EXPECT_EQ(vmFlags(block + size - 1), flags);
    std::memset(block, 0x5A, size);
    releaseSecretBlock(block, size);
}

}  // namespace

TEST(SecretBlock, PagesOfItsOwnOutOfDumpsAndLocked) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_MEMLOCK, &limit), 0);
#if defined(__SANITIZE_ADDRESS__)
    const bool mayLock = false;  // AddressSanitizer answers mlock without locking anything
#else
    const bool mayLock =
        geteuid() == 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 1024 * 1024;
#endif
    for (std::uint32_t size : {1u, 4096u, 4097u, 100000u}) {
        SCOPED_TRACE(size);
        checkBlock(size, mayLock);
    }
}

// With no memory lock allowed (limit 0 and, for root, without CAP_IPC_LOCK) a block is still
// handed out, kept out of dumps, only not locked.
namespace {
// In a child process: no memory lock allowed, then one block. Exits 0 when all checks hold.
[[noreturn]] void blockWithoutMemoryLock() {
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_MEMLOCK, &none) != 0) _exit(2);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (syscall(SYS_capget, &header, caps) != 0) _exit(3);
    caps[0].effective &= ~(1u << CAP_IPC_LOCK);
    if (syscall(SYS_capset, &header, caps) != 0) _exit(4);
    checkBlock(100, false);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
}
}  // namespace

TEST(SecretBlock, UsableWhenLockingIsRefused) {
    EXPECT_EXIT(blockWithoutMemoryLock(), ::testing::ExitedWithCode(0), "");
}
