/*
 * Absolute means a leading '/'; joining adds '/' unless the directory ends in one, so an empty
 * directory gives "/name".
 */
#include "FilePath.h"

namespace platform {

bool isAbsolutePath(std::string_view path) noexcept { return !path.empty() && path.front() == '/'; }

std::string joinPath(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

}  // namespace platform
