#pragma once
// Keeping the current directory out of the search for dynamic libraries, for the whole
// process, before anything loads one. The card module itself is always loaded by its full
// path; this protects what the libraries load by name.
//
// On Linux the dynamic loader reads LD_LIBRARY_PATH and LD_PRELOAD once, when the process
// starts, and treats an empty or relative entry as relative to the current directory. When
// either holds such an entry, the program starts itself again, at once and with the same
// arguments, with those entries removed, so that no library is ever looked up relative to
// the current directory after this call. On Windows: SetDllDirectoryA("").

#include <string>

namespace platform {

// Call first thing in main. Returns normally when the search path is clean; otherwise
// replaces the process image (execve) and does not return. When even that fails, writes
// one line to standard error and ends the process with status 1: the process cannot be made
// safe from within.
void keepCurrentDirectoryOutOfLibrarySearch(char** argv);

// The entries of a loader path list that are absolute, in order, joined by ':'; `separators`
// are the characters that separate entries (":" for LD_LIBRARY_PATH, ": " for LD_PRELOAD).
// Empty and relative entries are dropped.
std::string absoluteEntriesOnly(const std::string& list, const char* separators);

}  // namespace platform
