#include "HelpdeskResponseAudit.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace helpdesk {
namespace {

std::string accountName() {
    const uid_t uid = ::getuid();
    if (const passwd* entry = ::getpwuid(uid); entry != nullptr && entry->pw_name != nullptr) {
        return entry->pw_name;
    }
    return "uid:" + std::to_string(uid);
}

}  // namespace

std::string auditLine(std::time_t when, const std::string& account, const Block& challenge,
                      const std::string& keyIdentifier) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    char time[32];
    std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(time) + " operator=" + logSafe(account) +
           " challenge=" + toHex(challenge.data(), challenge.size()) + " " + keyIdentifier + "\n";
}

AuditLog::~AuditLog() {
    if (fd_ >= 0) ::close(fd_);
}

bool AuditLog::open(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC |
                                            O_NOCTTY | O_NONBLOCK,
                          0600);
    if (fd < 0) {
        setError(error, "cannot open the audit log " + path + ": " +
                            (errno == ELOOP ? "it is a symbolic link" : std::strerror(errno)));
        return false;
    }
    struct stat status {};
    std::string refusal;
    if (::fstat(fd, &status) != 0) {
        refusal = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        refusal = "it is not a regular file";
    } else if (status.st_uid != ::getuid()) {
        refusal = "it belongs to another user (uid " + std::to_string(status.st_uid) + ")";
    }
    if (!refusal.empty()) {
        ::close(fd);
        setError(error, "will not write the audit log " + path + ": " + refusal);
        return false;
    }
    fd_ = fd;
    path_ = path;
    account_ = accountName();
    return true;
}

bool AuditLog::record(const Block& challenge, const std::string& keyIdentifier, std::string* error) {
    const std::string line = auditLine(std::time(nullptr), account_, challenge, keyIdentifier);
    ssize_t written;
    do {
        written = ::write(fd_, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(line.size()) || ::fdatasync(fd_) != 0) {
        setError(error, "cannot write the audit log " + path_ + ": " +
                            (written < 0 || written == static_cast<ssize_t>(line.size())
                                 ? std::strerror(errno)
                                 : "the line was cut short"));
        return false;
    }
    return true;
}

}  // namespace helpdesk
