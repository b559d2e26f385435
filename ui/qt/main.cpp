// Oskerin: unblocks the user PIN of a smart card with the help desk's response.
//
// The program itself holds no toolkit: it takes the instance lock and sets the card's power-up
// going, then loads the Qt front end (a module beside it) while the card powers up.

#include <clocale>

#include "FrontEndModule.h"
#include "LibrarySearchPath.h"
#include "ProcessHardening.h"
#include "StartBeforeToolkit.h"

int main(int argc, char** argv) {
    // Before any PIN or response can exist: no core file and no same-user debugger sees them.
    platform::hardenProcess();
    std::setlocale(LC_ALL, "");
    // Before anything loads a library: the front end and Qt with its plugins.
    platform::keepCurrentDirectoryOutOfLibrarySearch(argv);

    StartBeforeToolkit early;
    const FrontEndEntry frontEnd = loadFrontEnd();
    if (frontEnd == nullptr) return 1;  // the reason is on standard error
    return frontEnd(&argc, argv, &early);
}
