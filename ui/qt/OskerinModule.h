#pragma once
// The application's hold on its session: one running instance per user session.

#include "InstanceClaim.h"
#include "InstanceLock.h"

class OskerinModule {
public:
    OskerinModule() = default;
    OskerinModule(const OskerinModule&) = delete;
    OskerinModule& operator=(const OskerinModule&) = delete;
    virtual ~OskerinModule() = default;

    // 0 when this process is the only instance and goes on (it now holds the instance
    // lock), 1 when it must end: another instance runs (and was asked to come to the
    // front), or the lock cannot be taken. Shows its own messages: 41 (place code 2) when
    // the lock cannot be taken, 42 (place code 3) when the running instance cannot be
    // reached or has no window to show; both with an errno value, no owner.
    int checkSingleInstance();
    // The part of checkSingleInstance that needs no toolkit, made earlier (InstanceClaim,
    // taken or not): checkSingleInstance then goes on from its outcome. Call at most once,
    // before checkSingleInstance.
    void adoptClaim(InstanceClaim&& claim) noexcept;
    // Gives the instance lock up (instance exit).
    void releaseInstance() noexcept;

private:
    InstanceLock instanceLock;
    InstanceClaim claim_;
};
