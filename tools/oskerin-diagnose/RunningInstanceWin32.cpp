#include <windows.h>

#include "InstanceName.h"
#include "RunningInstance.h"

RunningInstance findRunningInstance() {
    RunningInstance result;
    // Opening the mutex only to look: it is neither waited on nor owned.
    HANDLE mutex = ::OpenMutexA(SYNCHRONIZE, FALSE, kInstanceName);
    if (mutex != nullptr) {
        ::CloseHandle(mutex);
        result.found = true;
        result.where = std::string("mutex ") + kInstanceName;
    }
    return result;
}
