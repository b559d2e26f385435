#include "OskerinModule.h"

#include <string>

#include <QString>

#include "MessageBoxes.h"
#include "MessageNumbers.h"
#include "Messages.h"
#include "RuntimeDirectory.h"

namespace {

constexpr message::Number kLockFailedText = message::InstanceLockFailed;
constexpr std::uint32_t kLockFailedPlace = message::placeCodeOf(kLockFailedText);
constexpr message::Number kNotReachedText = message::InstanceNotReached;
constexpr std::uint32_t kNotReachedPlace = message::placeCodeOf(kNotReachedText);

}  // namespace

int OskerinModule::checkSingleInstance() {
    std::string directory;
    if (const int error = privateRuntimeDirectory(directory); error != 0) {
        showCodeMessage(nullptr, kLockFailedText, kLockFailedPlace, static_cast<std::uint32_t>(error));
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
        showCodeMessage(nullptr, kLockFailedText, kLockFailedPlace,
                        static_cast<std::uint32_t>(instanceLock.error()));
        return 1;
    case InstanceLock::Outcome::AnotherRuns:
        break;
    }
    int error = 0;
    if (!activateRunningInstance(directory, name, error)) {
        showCodeMessage(nullptr, kNotReachedText, kNotReachedPlace, static_cast<std::uint32_t>(error));
    }
    return 1;
}

void OskerinModule::releaseInstance() noexcept {
    instanceLock.release();
}
