/*
 * Zeroes n bytes with explicit_bzero; null or zero length does nothing.
 */
#include "MemoryWipe.h"

#include <cstring>

namespace platform {
void zeroMemory(void* p, std::size_t n) noexcept {
    if (p == nullptr || n == 0) return;
    explicit_bzero(p, n);
}
}  // namespace platform
