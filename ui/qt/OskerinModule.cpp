/*
 * Decides at start-up whether this process goes on as the session's only instance. It works from
 * the claim adopted earlier, or takes one now. It returns 0 only when this process holds the lock:
 * the lock file then moves into instanceLock, which starts answering later instances. Every other
 * outcome shows its own ownerless error box and returns 1.
 */
#include "OskerinModule.h"

#include <cstdint>
#include <utility>

#include "MessageBoxes.h"
#include "MessageNumbers.h"
#include "TableText.h"

void OskerinModule::adoptClaim(InstanceClaim&& claim) noexcept {
    claim_ = std::move(claim);
}

int OskerinModule::checkSingleInstance() {
    // A claim handed over through adoptClaim may already be taken; only an untaken one is taken
    // here, so the lock is never tried twice.
    if (!claim_.taken()) claim_.take();
    if (claim_.directoryError() != 0) {
        showCodeMessage(nullptr, message::InstanceLockFailed,
                        static_cast<std::uint32_t>(claim_.directoryError()));
        return 1;
    }
    switch (claim_.outcome()) {
    case InstanceLock::Outcome::First:
        instanceLock.adopt(std::move(claim_.lockFile()));
        instanceLock.startAnswering(tableText(message::Title));
        return 0;
    case InstanceLock::Outcome::Failed:
        showCodeMessage(nullptr, message::InstanceLockFailed,
                        static_cast<std::uint32_t>(claim_.lockFile().error()));
        return 1;
    case InstanceLock::Outcome::AnotherRuns:
        break;
    }
    // Another instance holds the lock: it is asked to come forward, and this process ends whether
    // or not it answered.
    int error = 0;
    if (!activateRunningInstance(claim_.directory(), claim_.name(), error)) {
        showCodeMessage(nullptr, message::InstanceNotReached, static_cast<std::uint32_t>(error));
    }
    return 1;
}

void OskerinModule::releaseInstance() noexcept {
    instanceLock.release();
}
