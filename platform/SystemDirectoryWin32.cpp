#include <windows.h>

#include "SystemDirectory.h"

namespace platform {
std::string systemDirectory() {
    char directory[kMaxPath] = {};
    // 0 is a failure; a result of kMaxPath or more is the size a larger buffer would need.
    const UINT length = ::GetSystemDirectoryA(directory, kMaxPath);
    if (length == 0 || length >= kMaxPath) return std::string();
    return std::string(directory, length);
}
}  // namespace platform
