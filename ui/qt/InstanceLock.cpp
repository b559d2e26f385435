#include "InstanceLock.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include "ActivationRequest.h"
#include "FileDescriptor.h"
#include "WindowActivation.h"

namespace {

// One request line (ActivationRequest), one answer line.
constexpr char kAnswerDone[] = "done\n";
constexpr char kAnswerNoWindow[] = "no-window\n";
constexpr std::size_t kMaxAnswerBytes = 64;

// Connections held open at one time: a new one beyond these ends the oldest. A later instance
// sends its request as soon as it is connected; one that has sent nothing whole for this long
// is ended.
constexpr std::size_t kMaxConnections = 8;
constexpr int kIdleTimeoutMs = 2000;

constexpr int kConnectTimeoutMs = 3000;
// The first instance answers from its event loop; it may be busy with the card for a while
// (a reset card is reconnected up to five times) before it gets to it.
constexpr int kAnswerTimeoutMs = 15000;

// True when the peer of a connected local socket runs as this process's user. The socket
// lives in a directory only the user can enter; checking the peer as well costs nothing.
bool peerIsThisUser(int fd) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == ::geteuid();
}

// Waits until `fd` is ready for `events` or the deadline passes; 0 or an errno value.
int waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return ETIMEDOUT;
        }
        pollfd watched{fd, events, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            return 0;
        }
        if (ready < 0 && errno != EINTR) {
            return errno;
        }
    }
}

// The activation token this process was started with (XDG_ACTIVATION_TOKEN). It is only
// read: the environment is not changed while other threads (Qt's) may read it, and this
// process ends once the first instance has taken the token.
std::string activationToken() {
    return qgetenv("XDG_ACTIVATION_TOKEN").toStdString();
}

}  // namespace

// One later instance's connection: its request read as it arrives, one answer, then closed;
// closed unanswered when its request has not come whole in time.
class InstanceLock::Connection {
public:
    Connection(int fd, InstanceLock& owner) : fd_(fd), owner_(owner) {
        notifier_ = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_,
                         [this] { readRequest(); });
        idle_ = new QTimer;
        idle_->setSingleShot(true);
        QObject::connect(idle_, &QTimer::timeout, idle_, [this] { finish(); });
        idle_->start(kIdleTimeoutMs);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        // It may be the notifier's or the timer's own signal that ends the connection.
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        idle_->stop();
        idle_->deleteLater();
    }

private:
    // Ends this connection: the object is gone when it returns.
    void finish() {
        owner_.connections_.remove_if([this](const auto& c) { return c.get() == this; });
    }

    void readRequest() {
        char bytes[ActivationRequest::kMaxBytes + 1];
        const ssize_t count = ::recv(fd_.get(), bytes, sizeof bytes, MSG_DONTWAIT);
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        if (count <= 0) {
            finish();  // the peer went, or its socket failed
            return;
        }
        switch (request_.feed(bytes, static_cast<std::size_t>(count))) {
        case ActivationRequest::State::Incomplete:
            return;
        case ActivationRequest::State::Activate: {
            const char* answer = bringWindowToFront(owner_.windowTitle_, request_.token())
                                     ? kAnswerDone
                                     : kAnswerNoWindow;
            // A few bytes into an empty socket buffer: they go at once or the peer has gone.
            (void)::send(fd_.get(), answer, std::strlen(answer), MSG_DONTWAIT | MSG_NOSIGNAL);
            finish();
            return;
        }
        case ActivationRequest::State::Refused:
            finish();
            return;
        }
    }

    FileDescriptor fd_;
    InstanceLock& owner_;
    QSocketNotifier* notifier_;
    QTimer* idle_;
    ActivationRequest request_;
};

InstanceLock::InstanceLock() = default;

InstanceLock::~InstanceLock() {
    release();
}

InstanceLock::Outcome InstanceLock::acquire(const std::string& directory, const std::string& name,
                                            const QString& windowTitle) {
    const Outcome outcome = lock(directory, name);
    if (outcome == Outcome::First) startAnswering(windowTitle);
    return outcome;
}

InstanceLock::Outcome InstanceLock::lock(const std::string& directory, const std::string& name) {
    return file_.lock(directory, name);
}

void InstanceLock::adopt(InstanceLockFile&& taken) noexcept {
    release();
    file_ = std::move(taken);
}

void InstanceLock::startAnswering(const QString& windowTitle) {
    windowTitle_ = windowTitle;
    if (file_.listenFd() < 0 || listening_) return;
    listening_ = std::make_unique<QSocketNotifier>(static_cast<qintptr>(file_.listenFd()),
                                                   QSocketNotifier::Read);
    QObject::connect(listening_.get(), &QSocketNotifier::activated, listening_.get(),
                     [this] { acceptConnections(); });
}

void InstanceLock::acceptConnections() {
    while (true) {
        const int fd = ::accept4(file_.listenFd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;  // none left, or the peer gave up before it was taken
        }
        if (!peerIsThisUser(fd)) {
            ::close(fd);
            continue;
        }
        if (connections_.size() >= kMaxConnections) {
            connections_.pop_front();  // the oldest: a later instance would have spoken by now
        }
        connections_.push_back(std::make_unique<Connection>(fd, *this));
    }
}

void InstanceLock::release() noexcept {
    connections_.clear();
    listening_.reset();
    file_.release();
}

bool activateRunningInstance(const std::string& directory, const std::string& name, int& error) {
    sockaddr_un address{};
    if (!localSocketAddress(instanceSocketPath(directory, name), address)) {
        error = ENAMETOOLONG;
        return false;
    }
    const FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        error = errno;
        return false;
    }
    // A connect that waits for room in a busy instance's backlog gives up with the timeout.
    const timeval connectTimeout{kConnectTimeoutMs / 1000, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &connectTimeout, sizeof connectTimeout);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = errno == EAGAIN || errno == EINPROGRESS ? ETIMEDOUT : errno;
        return false;
    }
    const std::string request = ActivationRequest::line(activationToken());
    if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        error = errno == EAGAIN ? ETIMEDOUT : errno;
        return false;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    std::string answer;
    while (answer.empty() || answer.back() != '\n') {
        if (const int waited = waitFor(socket.get(), POLLIN, deadline); waited != 0) {
            error = waited;
            return false;
        }
        char bytes[kMaxAnswerBytes];
        const ssize_t count = ::recv(socket.get(), bytes, kMaxAnswerBytes - answer.size(), 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            error = count == 0 ? ECONNRESET : errno;
            return false;
        }
        answer.append(bytes, static_cast<std::size_t>(count));
        if (answer.size() >= kMaxAnswerBytes && answer.back() != '\n') {
            error = EPROTO;
            return false;
        }
    }
    if (answer != kAnswerDone) {
        error = ESRCH;
        return false;
    }
    return true;
}
