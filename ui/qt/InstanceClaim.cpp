/*
 * Records each step of taking the single-instance lock, so the front end can later read which step
 * failed and why.
 */
#include "InstanceClaim.h"

#include "RuntimeDirectory.h"

bool InstanceClaim::take() {
    tried_ = true;
    directoryError_ = platform::privateRuntimeDirectory(directory_);
    if (directoryError_ != 0) return false;
    // One instance per log-on session.
    name_ = instanceName(platform::sessionIdentity());
    outcome_ = lockFile_.lock(directory_, name_);
    return outcome_ == InstanceLockFile::Outcome::First;
}
