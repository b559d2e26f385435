#include <windows.h>

#include "SecretPages.h"

namespace platform {

std::uint8_t* allocateSecretPages(std::size_t size) noexcept {
    if (size == 0) return nullptr;
    // Committed pages of a region of their own, zero-filled by the system.
    void* pages = ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (pages == nullptr) return nullptr;
    // Best effort: locking fails when the process's minimum working set has no room left;
    // the pages are then only wiped, not kept out of the paging file.
    (void)::VirtualLock(pages, size);
    return static_cast<std::uint8_t*>(pages);
}

void releaseSecretPages(std::uint8_t* pages, std::size_t size) noexcept {
    if (pages == nullptr) return;
    (void)::VirtualUnlock(pages, size);  // fails harmlessly when the lock was refused
    ::VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace platform
