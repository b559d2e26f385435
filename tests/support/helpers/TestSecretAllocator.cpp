// The workflow's unit tests link this allocator in place of the tool's, so that a test can
// make the heap refuse a secret block as a heap that has run out would.
#include <cstdlib>

#include "RecordingView.h"
#include "SecureWipe.h"
#include "TestSecretAllocator.h"

namespace {
int g_refusals = 0;
}

void refuseNextSecretBlocks(int count) { g_refusals = count; }

std::uint8_t* allocateSecretBlock(std::uint32_t n) noexcept {
    if (n == 0) return nullptr;
    if (g_refusals > 0) {
        --g_refusals;
        return nullptr;
    }
    return static_cast<std::uint8_t*>(std::calloc(n, 1));
}

void releaseSecretBlock(std::uint8_t* block, std::uint32_t n) noexcept {
    if (block == nullptr) return;
    secureWipe(block, n);
    std::free(block);
}

QV_BinaryBuffer RecordingView::failedBuffer() {
    refuseNextSecretBlocks(1);
    return QV_BinaryBuffer(nullptr, 1);  // records SCARD_E_NO_MEMORY
}
