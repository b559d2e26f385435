// Runs the library search path guard and prints what the process sees afterwards: every
// environment entry of the guarded variables and of KEEP*, in order, and whether it was
// started again.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LibrarySearchPath.h"

extern char** environ;

namespace {
bool shown(const char* entry) {
    for (const char* prefix : {"LD_LIBRARY_PATH=", "LD_PRELOAD=", "LD_AUDIT=", "QT_PLUGIN_PATH=",
                               "QT_QPA_PLATFORM_PLUGIN_PATH=", "KEEP"}) {
        if (std::strncmp(entry, prefix, std::strlen(prefix)) == 0) {
            return true;
        }
    }
    return false;
}
}  // namespace

int main(int /*argc*/, char** argv) {
    // Tells a restarted run from the first one; inherited through the restart.
    const bool restarted = std::getenv("SEARCH_PATH_HELPER_RAN") != nullptr;
    ::setenv("SEARCH_PATH_HELPER_RAN", "1", 1);
    platform::keepCurrentDirectoryOutOfLibrarySearch(argv);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (shown(*entry)) {
            std::printf("%s\n", *entry);
        }
    }
    std::printf("restarted=%d\n", restarted ? 1 : 0);
    return 0;
}
