// Oskerin: unblocks the user PIN of a smart card with the help desk's response.

#include <clocale>

#include "COskerinApp.h"
#include "LibrarySearchPath.h"
#include "ProcessHardening.h"

int main(int argc, char** argv) {
    // Before any PIN or response can exist: no core file and no same-user debugger sees them.
    platform::hardenProcess();
    std::setlocale(LC_ALL, "");
    // Before anything loads a library (Qt loads its plugins as soon as it starts).
    platform::keepCurrentDirectoryOutOfLibrarySearch(argv);

    COskerinApp app(argc, argv);
    app.initInstance();
    return app.exitInstance();
}
