#pragma once
// The application: keeps the current directory out of the library search, lets one instance
// run per log-on, prepares the card and runs the main dialog modally. It has no message loop
// of its own; the dialog's is the only one.

#include <windows.h>

#include "OskerinModule.h"

class COskerinApp {
public:
    COskerinApp() = default;
    COskerinApp(const COskerinApp&) = delete;
    COskerinApp& operator=(const COskerinApp&) = delete;
    virtual ~COskerinApp() = default;

    // Everything the program does; false on every path (the program then ends).
    bool initInstance(HINSTANCE instance);
    // Releases the single-instance mutex; the process's exit status.
    int exitInstance();

    OskerinModule module;
};

extern COskerinApp theApp;
