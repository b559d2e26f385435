// Oskerin.exe: unblocks the user PIN of a smart card with the help desk's response.

#include <windows.h>

#include "COskerinApp.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
    theApp.initInstance(instance);
    return theApp.exitInstance();
}
