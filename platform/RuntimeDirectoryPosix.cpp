/*
 * Picks a per-user directory for the program: the runtime directory when checkPrivateDirectory
 * accepts it, otherwise an "oskerin" directory created in the cache directory and checked the same
 * way. The cache directory is $XDG_CACHE_HOME or ".cache" under the home directory, each taken
 * only when absolute. sessionIdentity returns the first non-empty of three environment variables.
 */
#include "RuntimeDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kDirectoryName[] = "oskerin";

bool isAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

// An existing directory (links followed: the user may keep it elsewhere) of the effective
// user's.
bool isOwnDirectory(const char* path) {
    struct stat info {};
    return isAbsolute(path) && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid();
}

// A dangling symbolic link exists for lstat, so it does not count as missing.
bool isMissing(const char* path) {
    struct stat info {};
    return ::lstat(path, &info) != 0 && errno == ENOENT;
}

// $HOME must be an existing directory of the user's; the user database entry need only be
// absolute.
std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); isOwnDirectory(home)) {
        return home;
    }
    const struct passwd* entry = ::getpwuid(::geteuid());
    if (entry != nullptr && isAbsolute(entry->pw_dir)) {
        return entry->pw_dir;
    }
    return {};
}

const char* nonEmpty(const char* value) {
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace

namespace platform {

// lstat, so a symbolic link, even one to a private directory, gives ENOTDIR; a 0750 directory has
// group bits set and gives EPERM.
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

int privateRuntimeDirectory(const std::string& runtimeDirectory,
                            const std::string& cacheDirectory, std::string& path) {
    // A runtime directory that fails here is passed over, not reported: its error never reaches
    // the caller.
    if (isAbsolute(runtimeDirectory.c_str()) && checkPrivateDirectory(runtimeDirectory) == 0) {
        path = runtimeDirectory;
        return 0;
    }
    if (!isAbsolute(cacheDirectory.c_str())) {
        return ENOENT;
    }
    // The cache directory itself is the user's to arrange; only our own directory in it must
    // be private.
    if (::mkdir(cacheDirectory.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        return errno;
    }
    std::string directory = cacheDirectory + "/" + kDirectoryName;
    // EEXIST is accepted because the entry may already exist in any form; the check below decides
    // whether it is used.
    if (::mkdir(directory.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        return errno;
    }
    if (const int error = checkPrivateDirectory(directory); error != 0) {
        return error;
    }
    path = std::move(directory);
    return 0;
}

// An unset XDG_RUNTIME_DIR becomes empty, which the other overload treats as not absolute.
int privateRuntimeDirectory(std::string& path) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return privateRuntimeDirectory(runtime != nullptr ? runtime : "", userCacheDirectory(), path);
}

std::string userCacheDirectory() {
    // Not there yet, it is created like the rest.
    if (const char* cache = std::getenv("XDG_CACHE_HOME");
        isOwnDirectory(cache) || (isAbsolute(cache) && isMissing(cache))) {
        return cache;
    }
    const std::string home = homeDirectory();
    // No known home gives empty, which privateRuntimeDirectory turns into ENOENT.
    return home.empty() ? std::string() : home + "/.cache";
}

std::string sessionIdentity() {
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "XDG_SESSION_ID"}) {
        if (const char* value = nonEmpty(std::getenv(name))) {
            return value;
        }
    }
    return {};
}

}  // namespace platform
