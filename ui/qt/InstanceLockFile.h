#pragma once
// The half of the single-instance lock that needs no toolkit, so that the program takes it
// before the toolkit is loaded: the exclusive lock on a file in the user's private runtime
// directory and the local socket beside it that later instances connect to (they wait in its
// backlog until the front end answers them: InstanceLock). Both are named by the instance
// name of the session.

#include <string>

#include <sys/un.h>

#include "InstanceName.h"

// The instance name of `session` (platform::sessionIdentity()): kInstanceName alone for "",
// otherwise with "-" and the session's text as one file name part: bytes other than letters,
// digits, '.', '_' and '-' written as %XX; a text longer than 24 bytes that way by a hash of
// it.
std::string instanceName(const std::string& session);

// Full path of the local socket of instance `name` in `directory`.
std::string instanceSocketPath(const std::string& directory, const std::string& name);

// The address of the local socket at `path`; false when the path does not fit.
bool localSocketAddress(const std::string& path, sockaddr_un& address);

class InstanceLockFile {
public:
    enum class Outcome {
        First,        // this process holds the lock (and listens, when it could)
        AnotherRuns,  // the lock is held by another process
        Failed,       // the lock could not be taken; error() tells why
    };

    InstanceLockFile() = default;
    InstanceLockFile(const InstanceLockFile&) = delete;
    InstanceLockFile& operator=(const InstanceLockFile&) = delete;
    // The lock and the socket move to another holder; this one is left holding nothing.
    InstanceLockFile(InstanceLockFile&& other) noexcept;
    InstanceLockFile& operator=(InstanceLockFile&& other) noexcept;
    virtual ~InstanceLockFile();

    // Takes the lock of instance `name` (instanceName()) in `directory` (a private runtime
    // directory) and opens the socket a later instance asks on. When listening fails this
    // instance still runs alone (First); a later one cannot reach it and says so. Call once.
    Outcome lock(const std::string& directory, const std::string& name);
    // The errno value of a failed lock.
    int error() const { return error_; }
    bool held() const { return lockFd_ >= 0; }
    // The listening socket (non-blocking), or -1 when there is none.
    int listenFd() const { return listenFd_; }
    // Closes the socket (removing its file) and gives the lock up; nothing happens when it
    // is not held.
    void release() noexcept;

private:
    int lockFd_ = -1;
    int error_ = 0;
    int listenFd_ = -1;
    std::string socketPath_;
};
