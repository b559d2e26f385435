#include "ProcessHardening.h"

#include <sys/resource.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace platform {

void hardenProcess() noexcept {
    // Neither call can fail for these arguments: lowering a limit and clearing the dumpable
    // flag are always allowed. Should one fail anyway, the tool still works; it only loses a
    // protection, so it goes on rather than refusing the card holder.
#if defined(__linux__)
    (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    const rlimit noCore{0, 0};
    (void)setrlimit(RLIMIT_CORE, &noCore);
}

}  // namespace platform
