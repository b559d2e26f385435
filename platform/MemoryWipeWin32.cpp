/*
 * Zeroes n bytes with SecureZeroMemory; null or zero length does nothing.
 */
#include <windows.h>

#include "MemoryWipe.h"

namespace platform {
void zeroMemory(void* p, std::size_t n) noexcept {
    if (p == nullptr || n == 0) return;
    SecureZeroMemory(p, n);
}
}  // namespace platform
