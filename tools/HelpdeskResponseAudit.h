#pragma once
// The help desk's record of the responses it gave: one line per response with the time, the
// operator's account, the challenge and the key's public description. Never the response or
// any key material.

#include "HelpdeskResponse.h"
#include "HelpdeskResponseKeys.h"

#include <sys/types.h>

#include <ctime>
#include <string>

namespace helpdesk {

// One response given: what the log line and the journal entry say about it.
struct AuditRecord {
    std::time_t when = 0;
    std::string account;  // the operator's user name
    uid_t uid = 0;        // ...and user id
    Block challenge{};
    const KeyDescription* key = nullptr;
};

// The operator running this process, at `when`, for `challenge` answered with `key`.
AuditRecord auditRecord(std::time_t when, const Block& challenge, const KeyDescription& key);

// "2025-01-31T09:15:00Z"
std::string auditTime(std::time_t when);

// "2025-01-31T09:15:00Z operator=alice challenge=0123456789ABCDEF token=helpdesk ...\n"
std::string auditLine(const AuditRecord& record);

class AuditLog {
public:
    AuditLog() = default;
    AuditLog(const AuditLog&) = delete;
    AuditLog& operator=(const AuditLog&) = delete;
    ~AuditLog();

    // Opens the operator's own log for appending, creating it (mode 0600) when missing.
    // Refuses a symbolic link, anything but a regular file, and a file of another user: a log
    // that others may write is one in which they can change or remove this operator's lines.
    bool open(const std::string& path, std::string* error);
    bool isOpen() const { return fd_ >= 0; }

    // Appends one line with a single write(2) and has it on disk (fdatasync) before this
    // returns true. A line that could be written only in part is a failure: the fragment is
    // ended with a line end (or, when even that cannot be written, the next line this or a
    // later run writes begins with one), so that no later line is glued to it.
    bool record(const AuditRecord& record, std::string* error);

private:
    bool writeOnce(const std::string& text, ssize_t* written);

    int fd_ = -1;
    std::string path_;
    bool fragmentOpen_ = false;  // the log does not end with a line end
};

}  // namespace helpdesk
