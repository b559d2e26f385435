/*
 * Returns the fixed constant kSystemDirectory, asking the system nothing.
 */
#include "PlatformPaths.h"
#include "SystemDirectory.h"

namespace platform {
std::string systemDirectory() { return kSystemDirectory; }
}  // namespace platform
