// wine-winscard-bridge: serves the test winscard.dll of Windows programs under Wine with the
// host's pcsc-lite. Listens on 127.0.0.1 (port from OSKERIN_WINSCARD_BRIDGE_PORT or the
// default); each connection is one Windows process, served by a thread of its own, and owns
// the contexts and card handles it made: they are released when it closes.
//
//   wine-winscard-bridge      runs until killed; prints "ready" once it listens

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <winscard.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "BridgeProtocol.h"

namespace {
using namespace winscard_bridge;

// Fills exactly size bytes and retries reads interrupted by signals. End of stream returns false,
// which ends the connection's loop.
bool readAll(int fd, void* buffer, std::size_t size) {
    auto* at = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t got = ::read(fd, at, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Writes all bytes. MSG_NOSIGNAL turns a vanished client into a false return rather than SIGPIPE.
bool writeAll(int fd, const void* buffer, std::size_t size) {
    const auto* at = static_cast<const std::uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t sent = ::send(fd, at, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        at += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// pcsc-lite's card state bits as Windows' state numbers (SCARD_ABSENT 1 ... SCARD_SPECIFIC 6).
std::uint32_t windowsCardState(DWORD state) {
    // Tested from the highest state down, so the strongest bit wins. Example:
    // PRESENT|POWERED|NEGOTIABLE gives 5.
    if (state & SCARD_SPECIFIC) return 6;
    if (state & SCARD_NEGOTIABLE) return 5;
    if (state & SCARD_POWERED) return 4;
    if (state & SCARD_SWALLOWED) return 3;
    if (state & SCARD_PRESENT) return 2;
    if (state & SCARD_ABSENT) return 1;
    return 0;
}

// The contexts and cards of one connection, by the ids handed out for them.
class Session {
public:
    // Runs when the connection ends. Cards are disconnected before the contexts they were opened
    // under are released.
    ~Session() {
        for (const auto& [id, card] : cards_) SCardDisconnect(card, SCARD_LEAVE_CARD);
        for (const auto& [id, context] : contexts_) SCardReleaseContext(context);
    }

    void serve(const Request& in, Response& out) {
        // Zeroing gives every reply zero unused values, zero length and zero padding bytes.
        std::memset(&out, 0, sizeof out);
        out.result = static_cast<std::uint32_t>(dispatch(in, out));
    }

private:
    LONG dispatch(const Request& in, Response& out) {
        // Checked before any case, so the copies from in.data below never read past the data
        // field.
        if (in.length > kDataCapacity) return SCARD_E_INVALID_PARAMETER;
        switch (static_cast<Op>(in.op)) {
        case Op::EstablishContext: {
            SCARDCONTEXT context = 0;
            const LONG rv = SCardEstablishContext(in.arg[0], nullptr, nullptr, &context);
            if (rv == SCARD_S_SUCCESS) {
                // Contexts and cards share one counter, so an id never names both. Ids start at 1,
                // and 0 is never valid.
                out.value[0] = nextId_;
                contexts_[nextId_++] = context;
            }
            return rv;
        }
        case Op::ReleaseContext: {
            const auto found = contexts_.find(in.handle);
            if (found == contexts_.end()) return SCARD_E_INVALID_HANDLE;
            const LONG rv = SCardReleaseContext(found->second);
            contexts_.erase(found);
            return rv;
        }
        case Op::ListReaders: {
            SCARDCONTEXT context = 0;
            if (!context_(in.handle, &context)) return SCARD_E_INVALID_HANDLE;
            // Starting at the data field's size keeps pcsc-lite from writing past out.data.
            DWORD length = kDataCapacity;
            const LONG rv = SCardListReaders(context, nullptr, reinterpret_cast<char*>(out.data), &length);
            if (rv == SCARD_S_SUCCESS) out.length = static_cast<std::uint32_t>(length);
            return rv;
        }
        case Op::GetStatusChange: return getStatusChange(in, out);
        case Op::Connect: {
            SCARDCONTEXT context = 0;
            if (!context_(in.handle, &context)) return SCARD_E_INVALID_HANDLE;
            // The extra byte, zeroed by the initializer, terminates a name that fills the whole
            // data field.
            char reader[kDataCapacity + 1] = {};
            std::memcpy(reader, in.data, in.length);
            SCARDHANDLE card = 0;
            DWORD protocol = 0;
            const LONG rv = SCardConnect(context, reader, in.arg[0], in.arg[1], &card, &protocol);
            if (rv == SCARD_S_SUCCESS) {
                out.value[0] = nextId_;
                out.value[1] = static_cast<std::uint32_t>(protocol);
                cards_[nextId_++] = card;
            }
            return rv;
        }
        case Op::Reconnect: {
            SCARDHANDLE card = 0;
            if (!card_(in.handle, &card)) return SCARD_E_INVALID_HANDLE;
            DWORD protocol = 0;
            const LONG rv = SCardReconnect(card, in.arg[0], in.arg[1], in.arg[2], &protocol);
            // The protocol is sent even on failure. The forwarder reads it only on success.
            out.value[0] = static_cast<std::uint32_t>(protocol);
            return rv;
        }
        case Op::Disconnect: {
            const auto found = cards_.find(in.handle);
            if (found == cards_.end()) return SCARD_E_INVALID_HANDLE;
            const LONG rv = SCardDisconnect(found->second, in.arg[0]);
            cards_.erase(found);
            return rv;
        }
        case Op::Status: {
            SCARDHANDLE card = 0;
            if (!card_(in.handle, &card)) return SCARD_E_INVALID_HANDLE;
            // Names are capped at half the data field, so the ATR still fits after them in
            // out.data.
            char names[kDataCapacity / 2] = {};
            DWORD namesLength = sizeof names;
            DWORD state = 0;
            DWORD protocol = 0;
            BYTE atr[MAX_ATR_SIZE] = {};
            DWORD atrLength = sizeof atr;
            const LONG rv = SCardStatus(card, names, &namesLength, &state, &protocol, atr, &atrLength);
            if (rv == SCARD_S_SUCCESS) {
                out.value[0] = windowsCardState(state);
                out.value[1] = static_cast<std::uint32_t>(protocol);
                out.value[2] = static_cast<std::uint32_t>(namesLength);
                out.value[3] = static_cast<std::uint32_t>(atrLength);
                std::memcpy(out.data, names, namesLength);
                // The ATR directly follows the names. The forwarder finds it at offset value[2].
                std::memcpy(out.data + namesLength, atr, atrLength);
                out.length = static_cast<std::uint32_t>(namesLength + atrLength);
            }
            return rv;
        }
        case Op::BeginTransaction: {
            SCARDHANDLE card = 0;
            if (!card_(in.handle, &card)) return SCARD_E_INVALID_HANDLE;
            return SCardBeginTransaction(card);
        }
        case Op::EndTransaction: {
            SCARDHANDLE card = 0;
            if (!card_(in.handle, &card)) return SCARD_E_INVALID_HANDLE;
            return SCardEndTransaction(card, in.arg[0]);
        }
        case Op::Transmit: {
            SCARDHANDLE card = 0;
            if (!card_(in.handle, &card)) return SCARD_E_INVALID_HANDLE;
            // Any protocol other than T0 or T1 uses the raw PCI.
            const SCARD_IO_REQUEST* pci = in.arg[0] == SCARD_PROTOCOL_T0   ? SCARD_PCI_T0
                                          : in.arg[0] == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1
                                                                           : SCARD_PCI_RAW;
            // Caps the response at the data field. Example: a client capacity of 65538 becomes
            // 4096.
            DWORD length = in.arg[1] < kDataCapacity ? in.arg[1] : kDataCapacity;
            const LONG rv = SCardTransmit(card, pci, in.data, in.length, nullptr, out.data, &length);
            if (rv == SCARD_S_SUCCESS) out.length = static_cast<std::uint32_t>(length);
            return rv;
        }
        }
        // Reached by an op number outside the enumeration.
        return SCARD_E_UNSUPPORTED_FEATURE;
    }

    LONG getStatusChange(const Request& in, Response& out) {
        SCARDCONTEXT context = 0;
        if (!context_(in.handle, &context)) return SCARD_E_INVALID_HANDLE;
        const std::uint32_t count = in.arg[1];
        // The request must hold count complete records. The count is capped at what one response
        // can carry back.
        if (count > kMaxReaderStates || in.length < count * sizeof(ReaderState)) {
            return SCARD_E_INVALID_PARAMETER;
        }
        ReaderState wire[kMaxReaderStates];
        std::memcpy(wire, in.data, count * sizeof(ReaderState));
        SCARD_READERSTATE states[kMaxReaderStates] = {};
        for (std::uint32_t i = 0; i < count; ++i) {
            // Forces termination even if the client sent a full, unterminated name field.
            wire[i].reader[kReaderNameCapacity - 1] = '\0';
            states[i].szReader = wire[i].reader;
            states[i].dwCurrentState = wire[i].currentState;
        }
        // States are copied back whatever rv is, so a timeout or error still returns the event
        // states pcsc-lite left.
        const LONG rv = SCardGetStatusChange(context, in.arg[0], states, count);
        for (std::uint32_t i = 0; i < count; ++i) {
            wire[i].eventState = static_cast<std::uint32_t>(states[i].dwEventState);
            wire[i].atrLength = static_cast<std::uint32_t>(states[i].cbAtr);
            std::memcpy(wire[i].atr, states[i].rgbAtr, sizeof states[i].rgbAtr);
        }
        std::memcpy(out.data, wire, count * sizeof(ReaderState));
        // The reply length always equals the request's count records, which is what the forwarder
        // checks for.
        out.length = static_cast<std::uint32_t>(count * sizeof(ReaderState));
        return rv;
    }

    bool context_(std::uint32_t id, SCARDCONTEXT* context) const {
        const auto found = contexts_.find(id);
        if (found == contexts_.end()) return false;
        *context = found->second;
        return true;
    }
    bool card_(std::uint32_t id, SCARDHANDLE* card) const {
        const auto found = cards_.find(id);
        if (found == cards_.end()) return false;
        *card = found->second;
        return true;
    }

    // Incremented on every successful handout. Ids are never reused within a connection.
    std::uint32_t nextId_ = 1;
    std::map<std::uint32_t, SCARDCONTEXT> contexts_;
    std::map<std::uint32_t, SCARDHANDLE> cards_;
};

void serveConnection(int fd) {
    // Both records are reused for every request of this connection.
    auto request = std::make_unique<Request>();
    auto response = std::make_unique<Response>();
    // The session lives as long as the loop. Leaving it by disconnect or write failure releases
    // everything the client opened.
    Session session;
    // One fixed-size request in, one fixed-size response out, strictly in turn.
    while (readAll(fd, request.get(), sizeof(Request))) {
        session.serve(*request, *response);
        if (!writeAll(fd, response.get(), sizeof(Response))) break;
    }
    ::close(fd);
}
}  // namespace

int main() {
    unsigned long port = kDefaultPort;
    if (const char* text = std::getenv(kPortVariable)) port = std::strtoul(text, nullptr, 10);
    // An unparsable value yields 0 and is rejected here as well.
    if (port == 0 || port > 65535) {
        std::fprintf(stderr, "wine-winscard-bridge: bad port in %s\n", kPortVariable);
        return 2;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never beyond this machine
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0) {
        std::perror("wine-winscard-bridge");
        return 1;
    }
    // Flushed at once, so a parent reading stdout through a pipe sees it as soon as the socket
    // listens.
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        // Only EINTR is retried. Any other accept failure ends the process.
        if (fd < 0) {
            if (errno == EINTR) continue;
            std::perror("wine-winscard-bridge: accept");
            return 1;
        }
        // Detached: each connection's thread owns its socket and closes it when done.
        std::thread(serveConnection, fd).detach();
    }
}
