#include <cstdlib>

#include "SecureWipe.h"

// Kept apart from secureWipe so that a test can link its own allocator in place of this one.

std::uint8_t* allocateSecretBlock(std::uint32_t n) noexcept {
    if (n == 0) return nullptr;
    return static_cast<std::uint8_t*>(std::calloc(n, 1));
}

void releaseSecretBlock(std::uint8_t* block, std::uint32_t n) noexcept {
    if (block == nullptr) return;
    secureWipe(block, n);
#if defined(__ELF__)
    if (oskerinObserveSecretRelease != nullptr) oskerinObserveSecretRelease(block, n);
#endif
    std::free(block);
}
