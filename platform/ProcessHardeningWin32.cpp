#include <windows.h>

#include "ProcessHardening.h"

namespace platform {
namespace {
// werapi.h's flag for WerSetFlags: the process's heap stays out of the reports' dumps.
constexpr DWORD kWerNoHeap = 1;
}  // namespace

void hardenProcess() noexcept {
    // A crash does not start Windows Error Reporting, so no dump of the process is taken or
    // sent. The mode bits already set stay.
    const UINT mode = ::SetErrorMode(SEM_NOGPFAULTERRORBOX);
    ::SetErrorMode(mode | SEM_NOGPFAULTERRORBOX);
    // Should a report be made all the same (a hang report), its dump leaves the heap out.
    // Looked up at run time: not every kernel32 has it.
    using WerSetFlagsCall = HRESULT(WINAPI*)(DWORD);
    if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
        const FARPROC found = ::GetProcAddress(kernel, "WerSetFlags");
        if (found != nullptr) {
            WerSetFlagsCall setFlags = nullptr;
            static_assert(sizeof setFlags == sizeof found);
            __builtin_memcpy(&setFlags, &found, sizeof found);
            (void)setFlags(kWerNoHeap);
        }
    }
}

}  // namespace platform
