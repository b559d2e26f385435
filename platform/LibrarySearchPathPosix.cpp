#include "LibrarySearchPath.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace platform {
namespace {

// Rewrites one variable to its absolute entries; true when that changed anything.
bool cleanVariable(const char* name, const char* separators) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return false;
    }
    const std::string cleaned = absoluteEntriesOnly(value, separators);
    if (cleaned == value) {
        return false;
    }
    if (cleaned.empty()) {
        ::unsetenv(name);
    } else {
        ::setenv(name, cleaned.c_str(), 1);
    }
    return true;
}

}  // namespace

std::string absoluteEntriesOnly(const std::string& list, const char* separators) {
    std::string result;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = list.find_first_of(separators, start);
        const std::size_t stop = end == std::string::npos ? list.size() : end;
        const std::string entry = list.substr(start, stop - start);
        if (!entry.empty() && entry.front() == '/') {
            if (!result.empty()) {
                result += ':';
            }
            result += entry;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return result;
}

void keepCurrentDirectoryOutOfLibrarySearch(char** argv) {
    bool changed = cleanVariable("LD_LIBRARY_PATH", ":");
    changed = cleanVariable("LD_PRELOAD", ": ") || changed;
    if (!changed) {
        return;
    }
    // Our own executable by the kernel's link, so that no search of PATH is involved.
    ::execv("/proc/self/exe", argv);
    std::fprintf(stderr, "oskerin: cannot restart without the relative library paths: %s\n",
                 std::strerror(errno));
    std::_Exit(1);
}

}  // namespace platform
