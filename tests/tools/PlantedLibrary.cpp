// A library someone could plant in a working directory: when it is loaded, its constructor
// creates the file named by $PLANTED_LIBRARY_MARKER. Tests put it where a careless search
// would find it and check that the marker never appears.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {
__attribute__((constructor)) void markLoaded() {
    const char* marker = std::getenv("PLANTED_LIBRARY_MARKER");
    if (marker == nullptr) return;
    const int fd = ::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}
}  // namespace
