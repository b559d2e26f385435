#pragma once
// The single running instance per log-on: a mutex named by the instance name
// (InstanceName.h) that the first instance owns while it runs. A second start brings the
// first instance's window to the front and ends.

#include <windows.h>

class OskerinModule {
public:
    OskerinModule() = default;
    OskerinModule(const OskerinModule&) = delete;
    OskerinModule& operator=(const OskerinModule&) = delete;
    // Leaves the mutex alone: releaseInstance does that.
    virtual ~OskerinModule() = default;

    // 0 when this is the only instance (it now owns the mutex), 1 when the program must end:
    // another instance runs (its window is raised, or message 42 is shown) or the mutex
    // cannot be created (message 41).
    int checkSingleInstance();
    // Releases and closes the mutex, if any.
    void releaseInstance() noexcept;

    HANDLE mutexHandle = nullptr;
};

// Finds the running instance's window, restores it and brings it to the front; true when all
// of that succeeded. Only a visible top-level window titled text 1 of a process that runs this
// same executable counts: the dialog (its own window class), or the message box open over it,
// or before the dialog exists a message box of the start-up. Another program's window of that
// title or class is left alone, and then the error value is ERROR_NOT_FOUND.
bool activateRunningInstance();
