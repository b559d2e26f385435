#pragma once
// Whether a running Oskerin of this user holds its single-instance lock, found without
// taking, creating or waiting on anything: a running instance may hold the card in a
// transaction, and nothing here may disturb it.

#include <string>

struct RunningInstance {
    bool found = false;
    std::string where;  // the lock (a file on Linux, the named mutex on Windows)
    long process = 0;   // the holder's process id, 0 when not known
};

// Linux: the lock files of every session's instance ("<instance name>*.lock" in the user's
// private runtime directory and in the cache directory's "oskerin"), looked up in the
// kernel's lock table (/proc/locks). Windows: the named mutex of the log-on session.
RunningInstance findRunningInstance();
