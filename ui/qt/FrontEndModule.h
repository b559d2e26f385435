#pragma once
// Where the front-end module lies, and loading it. The module is found by an absolute path
// made from the program's own file as the kernel names it (/proc/self/exe: no argv[0], no
// search path, no environment variable): the program's directory joined with the module's
// path relative to it (OSKERIN_FRONT_END_PATH), which is the same in the build tree and in
// the installed one.

#include <string>

#include "FrontEndEntry.h"

// The module's absolute path; empty, with the reason in `error`, when the program's own path
// cannot be read.
std::string frontEndModulePath(std::string& error);

// Loads the module (held until the process ends) and finds its entry. When it cannot, writes
// one line to standard error saying which file and why, and returns null.
FrontEndEntry loadFrontEnd() noexcept;
