#pragma once
// A point where a test can watch secret blocks being released.

#include <cstdint>

// releaseSecretBlock calls this with the block's bytes after wiping them and before freeing
// the block. The tool's own definition (SecretReleaseObserver.cpp) does nothing; it sits
// alone in its object file so that a test program that defines this function links its own
// in place of it and sees the bytes at the moment of release without reading freed memory.
void observeSecretRelease(const std::uint8_t* block, std::uint32_t n) noexcept;
