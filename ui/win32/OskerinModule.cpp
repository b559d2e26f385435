#include "OskerinModule.h"

#include <string>

#include "MessageBoxes.h"
#include "Messages.h"

namespace {
constexpr std::uint32_t kTitleText = 1;
constexpr std::uint32_t kMutexFailedText = 41;
constexpr std::uint32_t kMutexFailedPlace = 2;
constexpr std::uint32_t kActivationFailedText = 42;
constexpr std::uint32_t kActivationFailedPlace = 3;
}  // namespace

int OskerinModule::checkSingleInstance() {
    mutexHandle = ::CreateMutexA(nullptr, TRUE, kMutexName);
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
    const std::string title = loadMessage(kTitleText);
    // The running instance's dialog, or one of its message boxes: they share the title.
    HWND window = ::FindWindowA(nullptr, title.c_str());
    if (window == nullptr) return false;
    if (::ShowWindow(window, SW_RESTORE) == 0) return false;  // it was hidden
    return ::SetForegroundWindow(window) != 0;
}
