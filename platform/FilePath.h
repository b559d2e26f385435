#pragma once
// The system's rules for file paths: which path is absolute, and how a directory and a file
// name are joined.

#include <string>
#include <string_view>

namespace platform {

// Whether `path` names one place whatever the current directory (on Windows also the current
// drive) is, so that neither a loader nor the file system searches or resolves it against
// anything. Linux: it starts with '/'. Windows: a drive letter, ':' and a separator
// ("C:\..."; Windows takes '/' for '\' too), or two separators (a UNC path "\\server\share",
// also "\\?\..."). "C:name" (relative to the drive's current directory) and "\name"
// (relative to the current drive) are not absolute.
bool isAbsolutePath(std::string_view path) noexcept;

// `directory` and `name` joined with exactly one separator: the system's ('/' on Linux, '\'
// on Windows) after a directory that does not end with one ("C:\" and "/" do).
std::string joinPath(std::string_view directory, std::string_view name);

}  // namespace platform
