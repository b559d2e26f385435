#pragma once
// One running instance per user session. The first instance holds an exclusive lock on a
// file in the user's private runtime directory and listens on a local socket beside it; a
// later instance finds the lock taken and asks the first, over the socket, to bring its
// window to the front. Both are named by the instance name.

#include <memory>
#include <string>

#include <QString>

#include "InstanceName.h"  // the lock file (with ".lock") and the local socket

class QLocalServer;

class InstanceLock {
public:
    enum class Outcome {
        First,        // this process holds the lock and answers later instances
        AnotherRuns,  // the lock is held by another process
        Failed,       // the lock could not be taken; error() tells why
    };

    InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    virtual ~InstanceLock();

    // Takes the lock in `directory` (a private runtime directory). As the first instance it
    // also starts answering activation requests: each one brings the window titled
    // `windowTitle` (the dialog, or a message box over it) to the front. Call once.
    Outcome acquire(const std::string& directory, const QString& windowTitle);
    // The errno value of a failed acquire.
    int error() const { return error_; }
    // Stops answering and gives the lock up; nothing happens when it is not held.
    void release() noexcept;
    bool held() const { return lockFd_ >= 0; }

private:
    int lockFd_ = -1;
    int error_ = 0;
    std::unique_ptr<QLocalServer> server_;
};

// Full path of the local socket in `directory`.
std::string instanceSocketPath(const std::string& directory);

// Asks the instance listening in `directory` to bring its window to the front. True when it
// did; otherwise false with an errno value in `error` (ESRCH: it has no window to show).
bool activateRunningInstance(const std::string& directory, int& error);
