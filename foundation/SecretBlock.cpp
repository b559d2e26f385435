#include <cstdlib>

#include "SecretReleaseObserver.h"
#include "SecureWipe.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

// Kept apart from secureWipe so that a test can link its own allocator in place of this one.

#if defined(__linux__)

namespace {

// Each block gets whole pages of its own, so that excluding them from core dumps and locking
// them in memory touches nothing else, and unlocking one block never unlocks another's page.
std::size_t mappedLength(std::uint32_t n) noexcept {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (static_cast<std::size_t>(n) + page - 1) / page * page;
}

}  // namespace

std::uint8_t* allocateSecretBlock(std::uint32_t n) noexcept {
    if (n == 0) return nullptr;
    const std::size_t length = mappedLength(n);
    void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;  // fresh anonymous pages are zero-filled
    // Best effort: a kernel without MADV_DONTDUMP still gets a working block, and mlock fails
    // under a small RLIMIT_MEMLOCK; the block is then only kept out of dumps, not out of swap.
    (void)madvise(block, length, MADV_DONTDUMP);
    (void)mlock(block, length);
    return static_cast<std::uint8_t*>(block);
}

void releaseSecretBlock(std::uint8_t* block, std::uint32_t n) noexcept {
    if (block == nullptr) return;
    secureWipe(block, n);
    observeSecretRelease(block, n);
    const std::size_t length = mappedLength(n);
    (void)munlock(block, length);  // fails harmlessly when the lock was refused
    munmap(block, length);
}

#else

std::uint8_t* allocateSecretBlock(std::uint32_t n) noexcept {
    if (n == 0) return nullptr;
    return static_cast<std::uint8_t*>(std::calloc(n, 1));
}

void releaseSecretBlock(std::uint8_t* block, std::uint32_t n) noexcept {
    if (block == nullptr) return;
    secureWipe(block, n);
    observeSecretRelease(block, n);
    std::free(block);
}

#endif
