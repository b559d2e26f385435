#include "SecretPages.h"
#include "SecretReleaseObserver.h"
#include "SecureWipe.h"

// Kept apart from secureWipe so that a test can link its own allocator in place of this one.

std::uint8_t* allocateSecretBlock(std::uint32_t n) noexcept {
    return platform::allocateSecretPages(n);
}

void releaseSecretBlock(std::uint8_t* block, std::uint32_t n) noexcept {
    if (block == nullptr) return;
    secureWipe(block, n);
    observeSecretRelease(block, n);
    platform::releaseSecretPages(block, n);
}
