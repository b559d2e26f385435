#pragma once
// The system's own call for overwriting memory with zeros, which the optimiser must keep
// (a plain memset before a free is a dead store it may drop).

#include <cstddef>

namespace platform {

// Overwrites n bytes at p with zeros: explicit_bzero on Linux, SecureZeroMemory on Windows.
// p may be null when n is 0.
void zeroMemory(void* p, std::size_t n) noexcept;

}  // namespace platform
