#include "OskerinModule.h"

#include <string>

#include "MessageBoxes.h"
#include "MessageNumbers.h"
#include "RuntimeDirectory.h"
#include "TableText.h"

bool OskerinModule::takeInstanceLock() {
    lockTried_ = true;
    directoryError_ = platform::privateRuntimeDirectory(directory_);
    if (directoryError_ != 0) return false;
    // One instance per log-on session.
    name_ = instanceName(platform::sessionIdentity());
    outcome_ = instanceLock.lock(directory_, name_);
    return outcome_ == InstanceLock::Outcome::First;
}

int OskerinModule::checkSingleInstance() {
    if (!lockTried_) takeInstanceLock();
    if (directoryError_ != 0) {
        showCodeMessage(nullptr, message::InstanceLockFailed,
                        static_cast<std::uint32_t>(directoryError_));
        return 1;
    }
    switch (outcome_) {
    case InstanceLock::Outcome::First:
        instanceLock.startAnswering(tableText(message::Title));
        return 0;
    case InstanceLock::Outcome::Failed:
        showCodeMessage(nullptr, message::InstanceLockFailed,
                        static_cast<std::uint32_t>(instanceLock.error()));
        return 1;
    case InstanceLock::Outcome::AnotherRuns:
        break;
    }
    int error = 0;
    if (!activateRunningInstance(directory_, name_, error)) {
        showCodeMessage(nullptr, message::InstanceNotReached, static_cast<std::uint32_t>(error));
    }
    return 1;
}

void OskerinModule::releaseInstance() noexcept {
    instanceLock.release();
}
