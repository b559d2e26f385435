#pragma once
// The help desk's record of the responses it gave: one line per response with the time, the
// operator's account, the challenge and the key's public identifier. Never the response or
// any key material.

#include "HelpdeskResponse.h"

#include <ctime>
#include <string>

namespace helpdesk {

// "2025-01-31T09:15:00Z operator=alice challenge=0123456789ABCDEF token=helpdesk ...\n"
std::string auditLine(std::time_t when, const std::string& account, const Block& challenge,
                      const std::string& keyIdentifier);

class AuditLog {
public:
    AuditLog() = default;
    AuditLog(const AuditLog&) = delete;
    AuditLog& operator=(const AuditLog&) = delete;
    ~AuditLog();

    // Opens the log for appending, creating it (mode 0600) when missing. Refuses a symbolic
    // link, anything but a regular file, and a file of another user.
    bool open(const std::string& path, std::string* error);
    bool isOpen() const { return fd_ >= 0; }

    // Appends one line with a single write(2), so that lines of several operators sharing
    // the log never interleave; the line is on disk (fdatasync) before this returns true.
    bool record(const Block& challenge, const std::string& keyIdentifier, std::string* error);

private:
    int fd_ = -1;
    std::string path_;
    std::string account_;
};

}  // namespace helpdesk
