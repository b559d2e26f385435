// Runs the library search path guard and prints what the process sees afterwards.
#include <cstdio>
#include <cstdlib>

#include "LibrarySearchPath.h"

int main(int /*argc*/, char** argv) {
    // Tells a restarted run from the first one; inherited through the restart.
    const bool restarted = std::getenv("SEARCH_PATH_HELPER_RAN") != nullptr;
    ::setenv("SEARCH_PATH_HELPER_RAN", "1", 1);
    platform::keepCurrentDirectoryOutOfLibrarySearch(argv);
    const char* path = std::getenv("LD_LIBRARY_PATH");
    const char* preload = std::getenv("LD_PRELOAD");
    std::printf("LD_LIBRARY_PATH=%s\nLD_PRELOAD=%s\nrestarted=%d\n", path ? path : "(unset)",
                preload ? preload : "(unset)", restarted ? 1 : 0);
    return 0;
}
