#include "OskerinModule.h"

#include <string>

#include <QString>

#include "MessageBoxes.h"
#include "MessageNumbers.h"
#include "Messages.h"
#include "RuntimeDirectory.h"

int OskerinModule::checkSingleInstance() {
    std::string directory;
    if (const int error = privateRuntimeDirectory(directory); error != 0) {
        showCodeMessage(nullptr, message::InstanceLockFailed, static_cast<std::uint32_t>(error));
        return 1;
    }
    // One instance per log-on session.
    const std::string name = instanceName(sessionIdentity());
    const std::string title = loadMessage(message::Title);
    switch (instanceLock.acquire(directory, name,
                                 QString::fromLocal8Bit(title.data(),
                                                        static_cast<qsizetype>(title.size())))) {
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
