#include "OskerinModule.h"

#include <string>

#include "InstanceName.h"
#include "MessageBoxes.h"
#include "MessageNumbers.h"
#include "Messages.h"

namespace {
constexpr message::Number kMutexFailedText = message::InstanceLockFailed;
constexpr std::uint32_t kMutexFailedPlace = message::placeCodeOf(kMutexFailedText);
constexpr message::Number kActivationFailedText = message::InstanceNotReached;
constexpr std::uint32_t kActivationFailedPlace = message::placeCodeOf(kActivationFailedText);
}  // namespace

int OskerinModule::checkSingleInstance() {
    mutexHandle = ::CreateMutexA(nullptr, TRUE, kInstanceName);
    if (mutexHandle == nullptr) {
        const DWORD error = ::GetLastError();
        showCodeMessage(nullptr, kMutexFailedText, kMutexFailedPlace, error);
        return 1;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return 0;

    // Another instance runs; the handle stays until releaseInstance.
    if (!activateRunningInstance()) {
        const DWORD error = ::GetLastError();
        showCodeMessage(nullptr, kActivationFailedText, kActivationFailedPlace, error);
    }
    return 1;
}

void OskerinModule::releaseInstance() noexcept {
    if (mutexHandle == nullptr) return;
    ::ReleaseMutex(mutexHandle);
    ::CloseHandle(mutexHandle);
    mutexHandle = nullptr;
}

bool activateRunningInstance() {
    const std::string title = loadMessage(message::Title);
    // The running instance's dialog, or one of its message boxes: they share the title.
    HWND window = ::FindWindowA(nullptr, title.c_str());
    if (window == nullptr) return false;
    if (::ShowWindow(window, SW_RESTORE) == 0) return false;  // it was hidden
    return ::SetForegroundWindow(window) != 0;
}
