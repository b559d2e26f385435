/*
 * Sends text commands to a virtual card over a Unix stream socket and reads what the rig put in
 * the environment. Each command() call opens a new connection, sends one newline-terminated line
 * and reads up to the first newline of the answer. An answer of "ok" or "ok payload" is a success;
 * anything else is thrown as the card's refusal. state() sends "state" and parses the key=value
 * tokens of the answer into a VirtualCardState. The control object keeps only the socket path, so
 * separate calls share no connection.
 */
#include "VirtualCardControl.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace rig {
namespace {

// Treats an empty value the same as an unset one, so a blank variable fails here with the rig hint
// rather than later at connect time.
std::string environment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(name + " is not set: run this under tests/support/rig");
    }
    return value;
}

// Owns one descriptor and closes it when the scope ends, so every throw in command() still closes
// the connection. Copying is deleted to avoid a double close; a negative descriptor is held but
// never closed.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A missing key throws runtime_error naming the field; text that std::stoi cannot parse throws
// std::invalid_argument or std::out_of_range instead.
int toInt(const std::map<std::string, std::string>& fields, const std::string& name) {
    const auto it = fields.find(name);
    if (it == fields.end()) throw std::runtime_error("the card's state lacks " + name);
    return std::stoi(it->second);
}

}  // namespace

VirtualCardControl::VirtualCardControl(std::string socketPath) : path_(std::move(socketPath)) {}

VirtualCardControl VirtualCardControl::forSlot(int slot) {
    return VirtualCardControl(environment("OSKERIN_RIG_CARD" + std::to_string(slot) + "_CONTROL"));
}

std::string VirtualCardControl::command(const std::string& line) const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating NUL must both fit in sun_path, so a path exactly as long as
    // sun_path is refused.
    if (path_.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0 ||
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot reach the virtual card at " + path_ + ": " +
                                 std::strerror(errno));
    }
    const std::string request = line + "\n";
    // MSG_NOSIGNAL turns a peer that already closed into a failed send instead of SIGPIPE. A short
    // send counts as failure and is not retried.
    if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        throw std::runtime_error("cannot send to the virtual card: " + line);
    }
    std::string answer;
    char chunk[512];
    // Reads until a newline arrives; anything after the first newline is dropped by the erase
    // below. EINTR retries, while end of stream (0) or any other error throws.
    while (answer.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(socket.get(), chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("the virtual card did not answer: " + line);
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    answer.erase(answer.find('\n'));
    // "ok" alone gives "", "ok 3 1" gives "3 1"; any other answer, "okay" included, throws with
    // the card's text.
    if (answer == "ok") return {};
    if (answer.rfind("ok ", 0) == 0) return answer.substr(3);
    throw std::runtime_error("the virtual card refused \"" + line + "\": " + answer);
}

VirtualCardState VirtualCardControl::state() const {
    VirtualCardState state;
    std::istringstream in(command("state"));
    std::string field;
    // Tokens without '=' are skipped, a repeated key keeps its last value, and the split is at the
    // first '=', so a value may itself contain '='.
    while (in >> field) {
        const auto equals = field.find('=');
        if (equals == std::string::npos) continue;
        state.fields[field.substr(0, equals)] = field.substr(equals + 1);
    }
    const auto& f = state.fields;
    state.inserted = toInt(f, "inserted") != 0;
    state.connected = toInt(f, "connected") != 0;
    state.muted = toInt(f, "muted") != 0;
    state.protocol = toInt(f, "protocol");
    // std::map::at throws std::out_of_range, not runtime_error, when this field is absent.
    state.pin = f.at("pin");
    state.pinTries = toInt(f, "pin-tries");
    state.pinMaxTries = toInt(f, "pin-max-tries");
    state.adminTries = toInt(f, "admin-tries");
    state.adminMaxTries = toInt(f, "admin-max-tries");
    state.commands = static_cast<unsigned>(toInt(f, "commands"));
    const std::string& last = f.at("last-command");
    state.lastCommand = last == "none" ? "" : last;
    const std::string& challenge = f.at("challenge");
    // Two hex digits per byte: "A1B2C3D4E5F60718" gives bytes[0] = 0xA1 and bytes[7] = 0x18.
    if (challenge != "none") {
        if (challenge.size() != 16) throw std::runtime_error("bad challenge " + challenge);
        std::array<std::uint8_t, 8> bytes{};
        for (std::size_t i = 0; i < 8; ++i) {
            bytes[i] = static_cast<std::uint8_t>(std::stoi(challenge.substr(2 * i, 2), nullptr, 16));
        }
        state.challenge = bytes;
    }
    return state;
}

void VirtualCardControl::reinsert(std::chrono::milliseconds pause) const {
    command("reinsert " + std::to_string(pause.count()));
}

void VirtualCardControl::setPollError(std::optional<std::uint16_t> statusWord) const {
    if (!statusWord) {
        command("poll-error off");
        return;
    }
    char text[5];
    // Four uppercase hex digits plus the NUL fill text[5]; 0x6A82 is sent as "poll-error 6A82".
    std::snprintf(text, sizeof text, "%04X", *statusWord);
    command(std::string("poll-error ") + text);
}

void VirtualCardControl::setGetResponseMode(bool on) const {
    command(on ? "get-response on" : "get-response off");
}

void VirtualCardControl::set(const std::string& name, const std::string& value) const {
    command("set " + name + " " + value);
}

// Checks presence only, so an empty OSKERIN_RIG_DIR still counts as inside the rig.
bool insideRig() { return std::getenv("OSKERIN_RIG_DIR") != nullptr; }

std::string rigAdminKeyHex() {
    const std::string path = environment("OSKERIN_RIG_ADMIN_KEY_FILE");
    std::ifstream file(path);
    std::string key;
    // Only the first whitespace-separated token of the file is returned.
    if (!(file >> key)) throw std::runtime_error("cannot read the rig's key file " + path);
    return key;
}

std::string rigReaderName(int slot) {
    return environment("OSKERIN_RIG_READER" + std::to_string(slot));
}

}  // namespace rig
