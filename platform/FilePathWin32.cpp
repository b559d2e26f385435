/*
 * Windows path rules, taking '/' and '\' alike: absolute means a drive root or two leading
 * separators; joining adds '\' when needed.
 */
#include "FilePath.h"

namespace platform {
namespace {

// Windows takes '/' for '\' in a path.
bool isSeparator(char c) noexcept { return c == '\\' || c == '/'; }

bool isDriveLetter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool isAbsolutePath(std::string_view path) noexcept {
    const bool driveRoot =
        path.size() >= 3 && isDriveLetter(path[0]) && path[1] == ':' && isSeparator(path[2]);
    const bool uncPath = path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
    return driveRoot || uncPath;
}

std::string joinPath(std::string_view directory, std::string_view name) {
    std::string path(directory);
    // "C:" joined with "a" gives "C:\a"; "C:/x/" keeps its trailing '/' and gives "C:/x/a".
    if (path.empty() || !isSeparator(path.back())) path += '\\';
    path += name;
    return path;
}

}  // namespace platform
