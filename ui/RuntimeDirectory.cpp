#include "RuntimeDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

int checkPrivateDirectory(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return errno;
    }
    if (!S_ISDIR(info.st_mode)) {
        return ENOTDIR;
    }
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return EPERM;
    }
    return 0;
}

int privateRuntimeDirectory(std::string& path) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && checkPrivateDirectory(runtime) == 0) {
        path = runtime;
        return 0;
    }
    // No usable session directory: a directory of our own in /tmp, which is world-writable,
    // so the name may already be taken by someone else; then it fails the check.
    std::string fallback = "/tmp/oskerin-" + std::to_string(::geteuid());
    if (::mkdir(fallback.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        return errno;
    }
    if (const int error = checkPrivateDirectory(fallback); error != 0) {
        return error;
    }
    path = std::move(fallback);
    return 0;
}
