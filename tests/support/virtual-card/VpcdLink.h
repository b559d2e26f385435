#pragma once
// The virtual card's side of the vpcd reader driver's socket: the card connects to the
// reader's TCP port; every message is a 2-byte big-endian length and a payload. A 1-byte
// payload is a control (0x04 send the ATR, 0x00 power off, 0x01 power on, 0x02 reset), a
// longer one is a command APDU that gets the response APDU. Closing the connection takes
// the card out of the reader.

#include "CardState.h"

#include <string>
#include <vector>

namespace vcard {

class VpcdLink {
public:
    VpcdLink(std::string host, int port) : host_(std::move(host)), port_(port) {}
    ~VpcdLink() { disconnect(); }
    VpcdLink(const VpcdLink&) = delete;
    VpcdLink& operator=(const VpcdLink&) = delete;

    // One connection attempt; false while nobody listens on the port.
    bool connect();
    void disconnect();
    // Stops sending: the driver's next read finds the card gone and it closes its side.
    void shutdownSending();
    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Reads what the socket holds and appends complete messages to `messages`. False when
    // the reader closed the connection (the link is then disconnected).
    bool receive(std::vector<Bytes>& messages);
    // Sends one message; false (and disconnected) on failure.
    bool send(const Bytes& payload);

private:
    std::string host_;
    int port_;
    int fd_ = -1;
    Bytes buffer_;
};

}  // namespace vcard
