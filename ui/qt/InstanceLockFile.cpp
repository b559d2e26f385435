#include "InstanceLockFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileDescriptor.h"

namespace {

// Longest session part of an instance name.
constexpr std::size_t kMaxSessionPart = 24;

// Later instances waiting to be answered at one time.
constexpr int kBacklog = 16;

}  // namespace

std::string instanceName(const std::string& session) {
    if (session.empty()) {
        return kInstanceName;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string part;
    for (const char c : session) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || byte == '.' || byte == '_' || byte == '-') {
            part += c;
        } else {
            part += '%';
            part += kHex[byte >> 4];
            part += kHex[byte & 0xF];
        }
    }
    // A local socket's path is limited to 107 bytes; a long session text (a display given as
    // a socket path) would take the room of the directory.
    if (part.size() > kMaxSessionPart) {
        std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a: the same in every build
        for (const char c : session) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        }
        part = "h";
        for (int shift = 60; shift >= 0; shift -= 4) {
            part += kHex[(hash >> shift) & 0xF];
        }
    }
    return std::string(kInstanceName) + "-" + part;
}

std::string instanceSocketPath(const std::string& directory, const std::string& name) {
    return directory + "/" + name;
}

bool localSocketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

InstanceLockFile::InstanceLockFile(InstanceLockFile&& other) noexcept
    : lockFd_(std::exchange(other.lockFd_, -1)),
      error_(other.error_),
      listenFd_(std::exchange(other.listenFd_, -1)),
      socketPath_(std::move(other.socketPath_)) {}

InstanceLockFile& InstanceLockFile::operator=(InstanceLockFile&& other) noexcept {
    if (this != &other) {
        release();
        lockFd_ = std::exchange(other.lockFd_, -1);
        error_ = other.error_;
        listenFd_ = std::exchange(other.listenFd_, -1);
        socketPath_ = std::move(other.socketPath_);
    }
    return *this;
}

InstanceLockFile::~InstanceLockFile() {
    release();
}

InstanceLockFile::Outcome InstanceLockFile::lock(const std::string& directory,
                                                 const std::string& name) {
    const std::string lockPath = directory + "/" + name + ".lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error_ = errno;
        return Outcome::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error_ = errno;
        ::close(fd);
        return error_ == EWOULDBLOCK ? Outcome::AnotherRuns : Outcome::Failed;
    }
    lockFd_ = fd;

    // Holding the lock, any socket file left in the directory is a dead instance's.
    const std::string socketPath = instanceSocketPath(directory, name);
    sockaddr_un address{};
    if (!localSocketAddress(socketPath, address)) {
        return Outcome::First;
    }
    ::unlink(socketPath.c_str());
    FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (listener.get() < 0 ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Outcome::First;
    }
    // The directory is the user's alone; the socket is too.
    if (::chmod(socketPath.c_str(), S_IRUSR | S_IWUSR) != 0 ||
        ::listen(listener.get(), kBacklog) != 0) {
        ::unlink(socketPath.c_str());
        return Outcome::First;
    }
    listenFd_ = listener.release();
    socketPath_ = socketPath;
    return Outcome::First;
}

void InstanceLockFile::release() noexcept {
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(socketPath_.c_str());  // still ours: the lock is held until below
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
}
