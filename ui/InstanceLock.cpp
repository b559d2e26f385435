#include "InstanceLock.h"

#include <cerrno>
#include <cstdint>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>

#include "ActivationRequest.h"
#include "WindowActivation.h"

namespace {

// One request line (ActivationRequest), one answer line.
constexpr char kAnswerDone[] = "done\n";
constexpr char kAnswerNoWindow[] = "no-window\n";
constexpr int kMaxAnswerBytes = 64;

// Longest session part of an instance name.
constexpr std::size_t kMaxSessionPart = 24;

constexpr int kConnectTimeoutMs = 3000;
// The first instance answers from its event loop; it may be busy with the card for a while
// (a reset card is reconnected up to five times) before it gets to it.
constexpr int kAnswerTimeoutMs = 15000;

// True when the peer of a connected local socket runs as this process's user. The socket
// lives in a directory only the user can enter; checking the peer as well costs nothing.
bool peerIsThisUser(const QLocalSocket& socket) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    const auto fd = static_cast<int>(socket.socketDescriptor());
    return fd >= 0 &&
           ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == ::geteuid();
}

int errnoOf(QLocalSocket::LocalSocketError error) {
    switch (error) {
    case QLocalSocket::ConnectionRefusedError:
        return ECONNREFUSED;
    case QLocalSocket::PeerClosedError:
        return ECONNRESET;
    case QLocalSocket::ServerNotFoundError:
        return ENOENT;
    case QLocalSocket::SocketAccessError:
        return EACCES;
    case QLocalSocket::SocketResourceError:
        return EAGAIN;
    case QLocalSocket::SocketTimeoutError:
        return ETIMEDOUT;
    default:
        return EIO;
    }
}

void answerRequests(QLocalSocket* socket, const QString& windowTitle) {
    auto request = std::make_shared<ActivationRequest>();
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, windowTitle, request] {
        const QByteArray bytes = socket->read(static_cast<qint64>(ActivationRequest::kMaxBytes) + 1);
        switch (request->feed(bytes.constData(), static_cast<std::size_t>(bytes.size()))) {
        case ActivationRequest::State::Incomplete:
            return;
        case ActivationRequest::State::Activate:
            socket->write(bringWindowToFront(windowTitle, request->token()) ? kAnswerDone
                                                                           : kAnswerNoWindow);
            socket->disconnectFromServer();
            return;
        case ActivationRequest::State::Refused:
            socket->abort();
            return;
        }
    });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
}

// The activation token this process was started with (XDG_ACTIVATION_TOKEN), taken out of
// its environment: a token is for one use, and it belongs to the window it is passed on to.
std::string takeActivationToken() {
    const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    qunsetenv("XDG_ACTIVATION_TOKEN");
    return token.toStdString();
}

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

InstanceLock::InstanceLock() = default;

InstanceLock::~InstanceLock() {
    release();
}

InstanceLock::Outcome InstanceLock::acquire(const std::string& directory, const std::string& name,
                                            const QString& windowTitle) {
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
    const QString socketPath = QString::fromLocal8Bit(instanceSocketPath(directory, name));
    QLocalServer::removeServer(socketPath);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(),
                     [server = server_.get(), windowTitle] {
                         while (QLocalSocket* socket = server->nextPendingConnection()) {
                             if (!peerIsThisUser(*socket)) {
                                 socket->abort();
                                 socket->deleteLater();
                                 continue;
                             }
                             answerRequests(socket, windowTitle);
                         }
                     });
    // When listening fails this instance still runs alone; a later one cannot reach it and
    // says so (message 42).
    server_->listen(socketPath);
    return Outcome::First;
}

void InstanceLock::release() noexcept {
    if (server_) {
        server_->close();
        server_.reset();
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
}

bool activateRunningInstance(const std::string& directory, const std::string& name, int& error) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromLocal8Bit(instanceSocketPath(directory, name)));
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        error = errnoOf(socket.error());
        return false;
    }
    socket.write(QByteArray::fromStdString(ActivationRequest::line(takeActivationToken())));
    if (!socket.waitForBytesWritten(kConnectTimeoutMs)) {
        error = errnoOf(socket.error());
        return false;
    }
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kAnswerTimeoutMs)) {
            error = errnoOf(socket.error());
            return false;
        }
    }
    if (socket.readLine(kMaxAnswerBytes) != kAnswerDone) {
        error = ESRCH;
        return false;
    }
    return true;
}
