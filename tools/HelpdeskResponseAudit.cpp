#include "HelpdeskResponseAudit.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace helpdesk {
namespace {

std::string accountName(uid_t uid) {
    if (const passwd* entry = ::getpwuid(uid); entry != nullptr && entry->pw_name != nullptr) {
        return entry->pw_name;
    }
    return "uid:" + std::to_string(uid);
}

}  // namespace

AuditRecord auditRecord(std::time_t when, const Block& challenge, const KeyDescription& key) {
    AuditRecord record;
    record.when = when;
    record.uid = ::getuid();
    record.account = accountName(record.uid);
    record.challenge = challenge;
    record.key = &key;
    return record;
}

std::string auditTime(std::time_t when) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    char time[32];
    std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return time;
}

std::string auditLine(const AuditRecord& record) {
    return auditTime(record.when) + " operator=" + logSafe(record.account) +
           " challenge=" + toHex(record.challenge.data(), record.challenge.size()) + " " +
           identifierText(*record.key) + "\n";
}

AuditLog::~AuditLog() {
    if (fd_ >= 0) ::close(fd_);
}

bool AuditLog::open(const std::string& path, std::string* error) {
    // Read as well: the last byte tells whether an earlier run left a fragment.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC |
                                            O_NOCTTY | O_NONBLOCK,
                          0600);
    if (fd < 0) {
        setError(error, "cannot open the audit log " + path + ": " +
                            (errno == ELOOP ? "it is a symbolic link" : std::strerror(errno)));
        return false;
    }
    struct stat status {};
    std::string refusal;
    char last = '\n';
    if (::fstat(fd, &status) != 0) {
        refusal = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        refusal = "it is not a regular file";
    } else if (status.st_uid != ::getuid()) {
        refusal = "it belongs to another user (uid " + std::to_string(status.st_uid) +
                  "); each operator keeps a log of their own";
    } else if (status.st_size > 0 && ::pread(fd, &last, 1, status.st_size - 1) != 1) {
        refusal = std::strerror(errno);
    }
    if (!refusal.empty()) {
        ::close(fd);
        setError(error, "will not write the audit log " + path + ": " + refusal);
        return false;
    }
    fd_ = fd;
    path_ = path;
    fragmentOpen_ = last != '\n';
    return true;
}

bool AuditLog::writeOnce(const std::string& text, ssize_t* written) {
    do {
        *written = ::write(fd_, text.data(), text.size());
    } while (*written < 0 && errno == EINTR);
    return *written == static_cast<ssize_t>(text.size());
}

bool AuditLog::record(const AuditRecord& record, std::string* error) {
    // After a fragment the line starts on a line of its own; one write all the same, so that
    // lines of other runs cannot come between.
    const std::string line = (fragmentOpen_ ? "\n" : "") + auditLine(record);
    ssize_t written = 0;
    if (writeOnce(line, &written)) {
        fragmentOpen_ = false;
        if (::fdatasync(fd_) == 0) return true;
        setError(error, "cannot write the audit log " + path_ + ": " + std::strerror(errno));
        return false;
    }
    if (written <= 0) {
        setError(error, "cannot write the audit log " + path_ + ": " +
                            (written < 0 ? std::strerror(errno) : "nothing was written"));
        return false;
    }
    // Part of the line is in the log (the file system or the file size limit had no room for
    // the rest): end it, so that the next line stands on its own.
    ssize_t ended = 0;
    fragmentOpen_ = !writeOnce("\n", &ended);
    setError(error, "cannot write the audit log " + path_ + ": the line was cut short after " +
                        std::to_string(written) + " of " + std::to_string(line.size()) +
                        " bytes (no room left)");
    return false;
}

}  // namespace helpdesk
