#pragma once
// The request a later instance of the same session sends to the running one over the local
// socket: one line, "activate\n", or "activate TOKEN\n" when the later instance was started
// with an activation token (a Wayland desktop's launcher hands one over in
// XDG_ACTIVATION_TOKEN; the running instance needs it to be let to the front). The running
// instance reads it from a peer it does not otherwise trust to be well-formed, in pieces as
// they arrive; this class decides on those bytes alone, without the socket, so that every
// input can be tried against it.

#include <cstddef>
#include <string>
#include <string_view>

class ActivationRequest {
public:
    enum class State {
        Incomplete,  // no end of line yet, and not too long: wait for more
        Activate,    // the line is a request: bring the window to the front (with token())
        Refused,     // another line, or more than kMaxBytes without an end of line
    };

    // The longest request waited for before the peer is given up.
    static constexpr std::size_t kMaxBytes = 512;
    // The request without a token, as sent by every earlier version.
    static constexpr char kRequest[] = "activate\n";
    // What comes before a token.
    static constexpr std::string_view kTokenPrefix = "activate ";
    static constexpr std::size_t kMaxTokenBytes = kMaxBytes - kTokenPrefix.size() - 1;

    // A token fits in a request when it is 1 to kMaxTokenBytes printable ASCII characters
    // other than the space (what the desktops' launchers hand out).
    static bool isValidToken(std::string_view token);
    // The request line for `token`: kRequest for an empty or unfit token.
    static std::string line(std::string_view token);

    // Takes the next `size` bytes and returns the state after them. Once the state is
    // Activate or Refused it stays so, whatever follows.
    State feed(const char* data, std::size_t size);
    State state() const { return state_; }
    // The token of an Activate request; empty when it came without one.
    const std::string& token() const { return token_; }

private:
    std::string line_;
    std::string token_;
    State state_ = State::Incomplete;
};
