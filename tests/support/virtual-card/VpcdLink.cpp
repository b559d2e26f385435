/*
 * Carries framed messages over one TCP connection to the vpcd reader driver. connect must succeed
 * before send or receive can use the socket. receive appends whatever arrives to buffer_ and
 * splits off each complete length-prefixed message. send builds the 2-byte prefix and loops until
 * the whole frame is written. A read or write failure disconnects, which also drops any partial
 * message held in buffer_.
 */
#include "VpcdLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vcard {

bool VpcdLink::connect() {
    // Already connected: the existing socket and its buffered bytes are kept.
    if (fd_ >= 0) return true;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    // host_ must be a numeric IPv4 address, because inet_pton does not resolve names.
    if (::inet_pton(AF_INET, host_.c_str(), &address.sin_addr) != 1) return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = fd;
    // Leftover bytes from an earlier connection would shift every length prefix that follows.
    buffer_.clear();
    return true;
}

void VpcdLink::disconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
}

void VpcdLink::shutdownSending() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool VpcdLink::receive(std::vector<Bytes>& messages) {
    std::uint8_t chunk[4096];
    ssize_t n;
    do {
        n = ::recv(fd_, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    // Zero means the reader closed its side. A negative result is any error other than EINTR. Both
    // end the link.
    if (n <= 0) {
        disconnect();
        return false;
    }
    buffer_.insert(buffer_.end(), chunk, chunk + n);
    while (buffer_.size() >= 2) {
        // The length is big-endian: bytes 0x01 0x05 give 261, so that message is complete only
        // once 263 bytes are buffered.
        const std::size_t length = (std::size_t{buffer_[0]} << 8) | buffer_[1];
        // A partial message stays in buffer_ until a later receive brings the rest.
        if (buffer_.size() < 2 + length) break;
        messages.emplace_back(buffer_.begin() + 2,
                              buffer_.begin() + 2 + static_cast<std::ptrdiff_t>(length));
        buffer_.erase(buffer_.begin(), buffer_.begin() + 2 + static_cast<std::ptrdiff_t>(length));
    }
    return true;
}

bool VpcdLink::send(const Bytes& payload) {
    // The 2-byte prefix cannot express more than 65535 payload bytes.
    if (fd_ < 0 || payload.size() > 0xFFFF) return false;
    Bytes frame{static_cast<std::uint8_t>(payload.size() >> 8),
                static_cast<std::uint8_t>(payload.size() & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE. A short
        // write just advances sent.
        const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            disconnect();
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace vcard
