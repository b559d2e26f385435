#pragma once
// The name that makes one running instance per log-on: the named mutex on Windows; the lock
// file (with ".lock") and the local socket in the user's runtime directory elsewhere. Fixed,
// without a namespace prefix: every start of the program must find the instance that runs.

inline constexpr const char* kInstanceName = "5B7E09C2-4D1A-4F63-8E2B-C90A3D71F6E8";
