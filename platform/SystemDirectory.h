#pragma once
// The directory the card module is loaded from: on Linux the configured one
// (PlatformPaths.h), on Windows the system directory that GetSystemDirectoryA reports.

#include <string>

namespace platform {
// Room for the directory and any path made from it, terminator included (MAX_PATH).
inline constexpr unsigned kMaxPath = 260;

// The directory, or "" when the system cannot say or it does not fit in kMaxPath.
std::string systemDirectory();
}  // namespace platform
