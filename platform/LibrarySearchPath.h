#pragma once
// Keeping the current directory out of the search for dynamic libraries and Qt plugins, for
// the whole process, as early as the program itself can. The card module is always loaded by
// its full path; this protects what the libraries load by name.
//
// On Linux the dynamic loader reads LD_LIBRARY_PATH (entries separated by ':' or ';'),
// LD_PRELOAD (by ':' or ' ') and LD_AUDIT (by ':') once, when the process starts, and treats
// an empty or relative entry as relative to the current directory; Qt reads QT_PLUGIN_PATH
// (a list) and QT_QPA_PLATFORM_PLUGIN_PATH (one directory) when it starts and resolves
// relative entries against the current directory too. The guard removes empty and relative
// entries from all five. A variable may also appear more than once in the environment: the
// loader takes the last copy of LD_LIBRARY_PATH and LD_PRELOAD and every copy of LD_AUDIT,
// getenv (and so Qt) the first. The guard keeps exactly one cleaned copy of what the reader
// takes. When what the loader has already read had such an entry, the program starts itself
// again, at once and with the same arguments, in the cleaned environment; Qt's variables are
// cleaned in place, since Qt has not started yet.
//
// What no program can do from inside itself: the loader maps the libraries in LD_PRELOAD and
// LD_AUDIT and the ones the executable needs (libpcsclite, the Qt libraries, ...) before main
// runs, looking them up through LD_LIBRARY_PATH as it was; their initialisation code runs
// then too. A library planted in the current directory and reached that way has run before
// this guard, and the restart does not undo what it did. Only whoever starts the program can
// prevent that: by not starting it with such entries in LD_PRELOAD, LD_AUDIT or
// LD_LIBRARY_PATH, or not from a directory that others can write to.
//
// On Windows: SetDllDirectoryA(""); `argv` is not used there (the Win32 front end has none
// and passes null).

#include <string>

namespace platform {

// Call first thing in main. Returns normally when the environment is clean or has been
// cleaned in place; otherwise replaces the process image (execve) and does not return. When
// even that fails, writes one line to standard error and ends the process with status 1: the
// process cannot be made safe from within.
void keepCurrentDirectoryOutOfLibrarySearch(char** argv);

// The entries of a path list that are absolute, in order, joined by ':'; `separators` are the
// characters that separate entries (":;" for LD_LIBRARY_PATH, ": " for LD_PRELOAD, ":" for
// LD_AUDIT, "" for a value that is a single path). Empty and relative entries are dropped.
std::string absoluteEntriesOnly(const std::string& list, const char* separators);

}  // namespace platform
