#pragma once
// Overwriting secrets (PINs, responses) with zeros in a way the optimiser must keep, and the
// heap blocks that hold them.

#include <cstddef>
#include <cstdint>

// Overwrites n bytes at p with zeros; never removed as a dead store. p may be null when n is 0.
void secureWipe(void* p, std::size_t n) noexcept;

// A zero-filled block of n bytes, or null (n of 0 gives null too). The block has pages of its
// own (platform/SecretPages.h): on Linux left out of core dumps and, where RLIMIT_MEMLOCK
// allows, locked out of swap; on Windows locked with VirtualLock where the working set allows.
std::uint8_t* allocateSecretBlock(std::uint32_t n) noexcept;

// Wipes the n bytes of a block from allocateSecretBlock, then frees it. Null is ignored.
void releaseSecretBlock(std::uint8_t* block, std::uint32_t n) noexcept;
