/*
 * Forwards every wipe, arguments unchanged, to platform::zeroMemory.
 */
#include "SecureWipe.h"

#include "MemoryWipe.h"

void secureWipe(void* p, std::size_t n) noexcept {
    platform::zeroMemory(p, n);
}
