#pragma once
// The one function the program calls in the front-end module, which holds everything that
// needs the toolkit. The program (main.cpp) has started on the card before loading the module
// (StartBeforeToolkit) and hands that over; the module takes the program's own copy of every
// layer below the front end (they are exported by the program, not linked into the module).

class StartBeforeToolkit;

extern "C" {
// Runs the whole front end (COskerinApp) and returns the process's exit status. `early` stays
// the program's and outlives the call.
int oskerinFrontEnd(int* argc, char** argv, StartBeforeToolkit* early);
}

using FrontEndEntry = int (*)(int* argc, char** argv, StartBeforeToolkit* early);
inline constexpr char kFrontEndEntryName[] = "oskerinFrontEnd";
