#pragma once
// Keeps the process's memory, and with it any PIN or response it holds, out of core files and
// away from debuggers of the same user.

namespace platform {

// Linux: the process becomes non-dumpable (no core file, no ptrace attach by the same user,
// /proc/PID/mem and friends owned by root) and its core size limit becomes 0, which children
// inherit. Windows: a crash does not start Windows Error Reporting (SetErrorMode
// SEM_NOGPFAULTERRORBOX), and a report made anyway leaves the heap out of its dump
// (WerSetFlags). Call it first thing in main, before any secret exists.
void hardenProcess() noexcept;

}  // namespace platform
