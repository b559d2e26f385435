/*
 * Serves the control socket from the caller's poll loop. listen binds the Unix socket, and
 * addPollDescriptors appends the listening descriptor and one descriptor per client. handle then
 * reads what poll reported: it accepts new clients and cuts each client's bytes into lines. A
 * partial line waits in that client's buffer until its newline arrives. A client is removed when
 * it hangs up or lets an unfinished line grow past kMaxLine, and reply writes each answer at once
 * as one line.
 */
#include "ControlServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vcard {
namespace {
constexpr std::size_t kMaxLine = 4096;
}

// The socket file is removed only when listen succeeded, since listenFd_ stays -1 otherwise.
ControlServer::~ControlServer() {
    for (const Client& client : clients_) ::close(client.fd);
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(path_.c_str());
    }
}

bool ControlServer::listen(const std::string& path, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "the control socket path is empty or too long: " + path;
        return false;
    }
    // The length check above leaves room for the terminating zero copied here.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    ::unlink(path.c_str());
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 8) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    path_ = path;
    return true;
}

void ControlServer::addPollDescriptors(std::vector<pollfd>& fds) const {
    // Without a listening socket nothing is added, and handle then finds no descriptor of its own.
    if (listenFd_ < 0) return;
    fds.push_back({listenFd_, POLLIN, 0});
    for (const Client& client : clients_) fds.push_back({client.fd, POLLIN, 0});
}

void ControlServer::handle(const std::vector<pollfd>& fds,
                           std::vector<std::pair<int, std::string>>& commands) {
    for (const pollfd& p : fds) {
        if (p.revents == 0) continue;
        if (p.fd == listenFd_) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) clients_.push_back({fd, {}});
            continue;
        }
        // Clients are matched by descriptor, not by position in fds, because fds may hold other
        // descriptors and closeClient shifts the indexes.
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            if (clients_[i].fd != p.fd) continue;
            char chunk[1024];
            const ssize_t n = ::recv(p.fd, chunk, sizeof chunk, 0);
            // 0 is an orderly hang-up and a negative value an error; either way the client goes
            // and any unfinished line it sent is dropped.
            if (n <= 0) {
                closeClient(i);
                break;
            }
            std::string& buffer = clients_[i].buffer;
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = buffer.find('\n')) != std::string::npos) {
                std::string line = buffer.substr(0, end);
                // Accepts CRLF as well as LF line ends.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                commands.emplace_back(p.fd, std::move(line));
                buffer.erase(0, end + 1);
            }
            // Checked after complete lines are taken out, so only one unterminated line longer
            // than kMaxLine, e.g. 5000 bytes with no newline, closes the client.
            if (buffer.size() > kMaxLine) {
                reply(p.fd, "error line too long");
                closeClient(i);
            }
            break;
        }
    }
}

void ControlServer::reply(int client, const std::string& line) {
    const std::string text = line + "\n";
    std::size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a short send resumes where it
        // stopped.
        const ssize_t n = ::send(client, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the client went away; its descriptor is closed on the next poll
        sent += static_cast<std::size_t>(n);
    }
}

void ControlServer::closeClient(std::size_t index) {
    ::close(clients_[index].fd);
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
}

}  // namespace vcard
