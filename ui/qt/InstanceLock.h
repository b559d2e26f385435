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

#include "InstanceLockFile.h"

class QSocketNotifier;

class InstanceLock {
public:
    using Outcome = InstanceLockFile::Outcome;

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
    // acquire; startAnswering() after it returned First. adopt() takes over a lock taken
    // before the toolkit was loaded, in place of lock().
    Outcome lock(const std::string& directory, const std::string& name);
    void adopt(InstanceLockFile&& taken) noexcept;
    void startAnswering(const QString& windowTitle);
    // The errno value of a failed acquire.
    int error() const { return file_.error(); }
    // Stops answering and gives the lock up; nothing happens when it is not held.
    void release() noexcept;
    bool held() const { return file_.held(); }

private:
    class Connection;

    void acceptConnections();

    InstanceLockFile file_;
    QString windowTitle_;
    std::unique_ptr<QSocketNotifier> listening_;
    std::list<std::unique_ptr<Connection>> connections_;
};

// Asks instance `name`, listening in `directory`, to bring its window to the front. True when
// it did; otherwise false with an errno value in `error` (ESRCH: it has no window to show).
bool activateRunningInstance(const std::string& directory, const std::string& name, int& error);
