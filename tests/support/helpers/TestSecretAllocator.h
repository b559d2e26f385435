#pragma once
// Control of the test allocator of secret blocks (TestSecretAllocator.cpp).

// The next `count` secret blocks are refused (null), as by a heap that has run out.
void refuseNextSecretBlocks(int count);
