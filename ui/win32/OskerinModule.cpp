#include "OskerinModule.h"

#include <string>

#include "DialogWindowClass.h"
#include "InstanceName.h"
#include "MessageBoxes.h"
#include "MessageNumbers.h"
#include "WideMessages.h"

namespace {
// The class of the system's dialogs, the message boxes among them.
constexpr wchar_t kSystemDialogClass[] = L"#32770";

// The full path of the executable that a process runs; empty when it cannot be read.
std::wstring imagePathOf(HANDLE process) {
    wchar_t path[MAX_PATH * 2] = {};
    DWORD size = MAX_PATH * 2;
    return ::QueryFullProcessImageNameW(process, 0, path, &size) ? std::wstring(path, size)
                                                                  : std::wstring();
}

std::wstring imagePathOf(DWORD id) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr) return {};
    std::wstring path = imagePathOf(process);
    ::CloseHandle(process);
    return path;
}

// The running instance's windows: visible, top-level, titled text 1, of a process that runs
// this very executable; its dialog (of the dialog's own class) and a box (of the system's).
struct InstanceWindows {
    std::wstring title;
    std::wstring image;
    HWND dialog = nullptr;
    HWND box = nullptr;
};

BOOL CALLBACK findInstanceWindow(HWND window, LPARAM data) {
    auto* found = reinterpret_cast<InstanceWindows*>(data);
    if (!::IsWindowVisible(window)) return TRUE;
    wchar_t className[64] = {};
    ::GetClassNameW(window, className, 64);
    // Class names are compared without regard to case, as the system does.
    const bool isDialog =
        ::CompareStringOrdinal(className, -1, dialogWindowClass(), -1, TRUE) == CSTR_EQUAL;
    const bool isBox = std::wstring(className) == kSystemDialogClass;
    if (!isDialog && !isBox) return TRUE;
    wchar_t title[256] = {};
    ::GetWindowTextW(window, title, 256);
    if (found->title != title) return TRUE;
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    // Another program's window, whatever it is titled or called, is never raised.
    if (process == ::GetCurrentProcessId() ||
        ::CompareStringOrdinal(imagePathOf(process).c_str(), -1, found->image.c_str(), -1,
                               TRUE) != CSTR_EQUAL) {
        return TRUE;
    }
    HWND& slot = isDialog ? found->dialog : found->box;
    if (slot == nullptr) slot = window;
    return TRUE;
}
}  // namespace

int OskerinModule::checkSingleInstance() {
    mutexHandle = ::CreateMutexA(nullptr, TRUE, kInstanceName);
    if (mutexHandle == nullptr) {
        const DWORD error = ::GetLastError();
        showCodeMessage(nullptr, message::InstanceLockFailed, error);
        return 1;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return 0;

    // Another instance runs; the handle stays until releaseInstance.
    if (!activateRunningInstance()) {
        const DWORD error = ::GetLastError();
        showCodeMessage(nullptr, message::InstanceNotReached, error);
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
    InstanceWindows found;
    // The title as the dialog sets it, in UTF-16 (whole in every code page).
    found.title = wideMessage(message::Title);
    found.image = imagePathOf(::GetCurrentProcess());
    if (found.image.empty()) return false;
    ::EnumWindows(findInstanceWindow, reinterpret_cast<LPARAM>(&found));

    // The dialog, or the box open over it; before the dialog exists, a box of the start-up.
    HWND target = found.box;
    if (found.dialog != nullptr) {
        if (::IsIconic(found.dialog)) ::ShowWindow(found.dialog, SW_RESTORE);
        target = ::GetLastActivePopup(found.dialog);
    }
    if (target == nullptr) {
        ::SetLastError(ERROR_NOT_FOUND);
        return false;
    }
    if (::IsIconic(target)) ::ShowWindow(target, SW_RESTORE);
    return ::SetForegroundWindow(target) != 0;
}
