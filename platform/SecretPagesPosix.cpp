#include "SecretPages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace platform {
namespace {

std::size_t mappedLength(std::size_t size) noexcept {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

}  // namespace

std::uint8_t* allocateSecretPages(std::size_t size) noexcept {
    if (size == 0) return nullptr;
    const std::size_t length = mappedLength(size);
    void* pages = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return nullptr;  // fresh anonymous pages are zero-filled
    // Best effort: a kernel without MADV_DONTDUMP still gets working pages, and mlock fails
    // under a small RLIMIT_MEMLOCK; the pages are then only kept out of dumps, not out of swap.
#if defined(MADV_DONTDUMP)
    (void)madvise(pages, length, MADV_DONTDUMP);
#endif
    (void)mlock(pages, length);
    return static_cast<std::uint8_t*>(pages);
}

void releaseSecretPages(std::uint8_t* pages, std::size_t size) noexcept {
    if (pages == nullptr) return;
    const std::size_t length = mappedLength(size);
    (void)munlock(pages, length);  // fails harmlessly when the lock was refused
    munmap(pages, length);
}

}  // namespace platform
