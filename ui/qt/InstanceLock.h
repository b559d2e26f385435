#pragma once
// One running instance per log-on session of a user. The first instance holds an exclusive
// lock on a file in the user's private runtime directory and listens on a local socket beside
// it (a plain AF_UNIX socket watched from the event loop: no network library in the process);
// a later instance of the same session finds the lock taken and asks the first, over the
// socket, to bring its window to the front. Both are named by the instance name of the
// session, so that another session of the same user (a console and a remote desktop) has an
// instance of its own, on its own display.

#include <list>
#include <memory>
#include <string>

#include <QString>

#include "InstanceName.h"

class QSocketNotifier;

// The instance name of `session` (platform::sessionIdentity()): kInstanceName alone for "",
// otherwise with "-" and the session's text as one file name part: bytes other than letters,
// digits, '.', '_' and '-' written as %XX; a text longer than 24 bytes that way by a hash of
// it.
std::string instanceName(const std::string& session);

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

    // Takes the lock of instance `name` (instanceName()) in `directory` (a private runtime
    // directory). As the first instance it also starts answering activation requests: each
    // one brings the window titled `windowTitle` (the dialog, or a message box over it) to
    // the front. At most 8 connections are held at one time (a new one ends the oldest) and
    // each for at most 2 seconds. Call once.
    Outcome acquire(const std::string& directory, const std::string& name,
                    const QString& windowTitle);
    // acquire in two halves, for a process that takes the lock before its toolkit has
    // started: lock() takes the lock and opens the socket (no Qt object involved; a later
    // instance that asks meanwhile waits in the socket's backlog), startAnswering() starts
    // answering on it once there is an application object. Call lock() once, instead of
    // acquire; startAnswering() after it returned First.
    Outcome lock(const std::string& directory, const std::string& name);
    void startAnswering(const QString& windowTitle);
    // The errno value of a failed acquire.
    int error() const { return error_; }
    // Stops answering and gives the lock up; nothing happens when it is not held.
    void release() noexcept;
    bool held() const { return lockFd_ >= 0; }

private:
    class Connection;

    void acceptConnections();

    int lockFd_ = -1;
    int error_ = 0;
    int listenFd_ = -1;
    std::string socketPath_;
    QString windowTitle_;
    std::unique_ptr<QSocketNotifier> listening_;
    std::list<std::unique_ptr<Connection>> connections_;
};

// Full path of the local socket of instance `name` in `directory`.
std::string instanceSocketPath(const std::string& directory, const std::string& name);

// Asks instance `name`, listening in `directory`, to bring its window to the front. True when
// it did; otherwise false with an errno value in `error` (ESRCH: it has no window to show).
bool activateRunningInstance(const std::string& directory, const std::string& name, int& error);
