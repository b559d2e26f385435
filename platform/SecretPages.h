#pragma once
// Memory for secrets: whole pages of their own, so that what is done to them (left out of
// core dumps, locked in memory) touches nothing else, and unlocking one block never unlocks
// another's page.
//
// Linux: anonymous pages marked MADV_DONTDUMP and locked with mlock where RLIMIT_MEMLOCK
// allows. Windows: VirtualAlloc'd pages locked with VirtualLock where the working set allows;
// Windows has no call that keeps single pages out of every dump (the process as a whole is
// kept out of Windows Error Reporting, ProcessHardening.h). Locking is best effort on both:
// a block that cannot be locked is still handed out.

#include <cstddef>
#include <cstdint>

namespace platform {

// Zero-filled pages holding at least `size` bytes, or null (also for a size of 0).
std::uint8_t* allocateSecretPages(std::size_t size) noexcept;

// Unlocks and frees pages from allocateSecretPages for `size` bytes. Null is ignored. The
// caller wipes them first.
void releaseSecretPages(std::uint8_t* pages, std::size_t size) noexcept;

}  // namespace platform
