// Oskerin.exe: unblocks the user PIN of a smart card with the help desk's response.

#include <windows.h>

#include "COskerinApp.h"
#include "ProcessHardening.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
    // Before any PIN or response can exist: no crash report takes a dump of the process.
    platform::hardenProcess();
    theApp.initInstance(instance);
    return theApp.exitInstance();
}
