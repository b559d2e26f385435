#pragma once
// The single-instance check's first half, which needs no toolkit and shows nothing: the
// user's private runtime directory, the session's instance name and the instance lock taken
// there (or the reason it could not be). The program makes it before its front end is loaded;
// the front end's OskerinModule goes on from its outcome (messages 41 and 42, the activation
// of the running instance, answering later instances).

#include <string>

#include "InstanceLockFile.h"

class InstanceClaim {
public:
    InstanceClaim() = default;
    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;
    InstanceClaim(InstanceClaim&&) noexcept = default;
    InstanceClaim& operator=(InstanceClaim&&) noexcept = default;
    virtual ~InstanceClaim() = default;

    // Finds the directory and takes the lock there. True when this process is the first
    // instance. Call at most once.
    bool take();

    // Whether take() has run.
    bool taken() const { return tried_; }
    // The private runtime directory's errno value, or 0.
    int directoryError() const { return directoryError_; }
    const std::string& directory() const { return directory_; }
    const std::string& name() const { return name_; }
    InstanceLockFile::Outcome outcome() const { return outcome_; }
    // The lock file: held after First, with error() after Failed.
    InstanceLockFile& lockFile() { return lockFile_; }

private:
    bool tried_ = false;
    int directoryError_ = 0;
    std::string directory_;
    std::string name_;
    InstanceLockFile::Outcome outcome_ = InstanceLockFile::Outcome::Failed;
    InstanceLockFile lockFile_;
};
