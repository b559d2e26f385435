#include "OskerinModule.h"

#include <string>

#include "MessageBoxes.h"
#include "MessageNumbers.h"
#include "RuntimeDirectory.h"
#include "TableText.h"

int OskerinModule::checkSingleInstance() {
    std::string directory;
    if (const int error = privateRuntimeDirectory(directory); error != 0) {
        showCodeMessage(nullptr, message::InstanceLockFailed, static_cast<std::uint32_t>(error));
        return 1;
    }
    // One instance per log-on session.
    const std::string name = instanceName(sessionIdentity());
    switch (instanceLock.acquire(directory, name, tableText(message::Title))) {
    case InstanceLock::Outcome::First:
        return 0;
    case InstanceLock::Outcome::Failed:
        showCodeMessage(nullptr, message::InstanceLockFailed,
                        static_cast<std::uint32_t>(instanceLock.error()));
        return 1;
    case InstanceLock::Outcome::AnotherRuns:
        break;
    }
    int error = 0;
    if (!activateRunningInstance(directory, name, error)) {
        showCodeMessage(nullptr, message::InstanceNotReached, static_cast<std::uint32_t>(error));
    }
    return 1;
}

void OskerinModule::releaseInstance() noexcept {
    instanceLock.release();
}
