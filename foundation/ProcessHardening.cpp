#include "ProcessHardening.h"

#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/resource.h>

void hardenProcess() noexcept {
    // Neither call can fail for these arguments: lowering a limit and clearing the dumpable
    // flag are always allowed. Should one fail anyway, the tool still works; it only loses a
    // protection, so it goes on rather than refusing the card holder.
    (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit noCore{0, 0};
    (void)setrlimit(RLIMIT_CORE, &noCore);
}

bool processIsNonDumpable() noexcept {
    return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
}

#else

void hardenProcess() noexcept {}

bool processIsNonDumpable() noexcept {
    return false;
}

#endif
