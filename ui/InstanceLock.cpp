#include "InstanceLock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>

#include "WindowActivation.h"

namespace {

// One request line, one answer line.
constexpr char kActivateRequest[] = "activate\n";
constexpr char kAnswerDone[] = "done\n";
constexpr char kAnswerNoWindow[] = "no-window\n";
constexpr int kMaxRequestBytes = 64;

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
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, windowTitle] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kMaxRequestBytes) {
                socket->abort();
            }
            return;
        }
        const QByteArray request = socket->readLine(kMaxRequestBytes);
        if (request == kActivateRequest) {
            socket->write(bringWindowToFront(windowTitle) ? kAnswerDone : kAnswerNoWindow);
        }
        socket->disconnectFromServer();
    });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
}

}  // namespace

std::string instanceSocketPath(const std::string& directory) {
    return directory + "/" + kInstanceName;
}

InstanceLock::InstanceLock() = default;

InstanceLock::~InstanceLock() {
    release();
}

InstanceLock::Outcome InstanceLock::acquire(const std::string& directory,
                                            const QString& windowTitle) {
    const std::string lockPath = directory + "/" + kInstanceName + ".lock";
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
    const QString socketPath = QString::fromLocal8Bit(instanceSocketPath(directory));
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

bool activateRunningInstance(const std::string& directory, int& error) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromLocal8Bit(instanceSocketPath(directory)));
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        error = errnoOf(socket.error());
        return false;
    }
    socket.write(kActivateRequest);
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
    if (socket.readLine(kMaxRequestBytes) != kAnswerDone) {
        error = ESRCH;
        return false;
    }
    return true;
}
