#include <windows.h>

#include "LibrarySearchPath.h"

namespace platform {
// An empty DLL directory takes the current directory out of the search order for the
// whole process.
void keepCurrentDirectoryOutOfLibrarySearch(char** /*argv*/) { ::SetDllDirectoryA(""); }
}  // namespace platform
