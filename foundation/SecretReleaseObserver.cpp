#include "SecretReleaseObserver.h"

// Alone in this file: a test program links its own definition in place of this one.
void observeSecretRelease(const std::uint8_t*, std::uint32_t) noexcept {}
