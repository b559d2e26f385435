#pragma once
// The request a later instance of the same session sends to the running one over the local
// socket: the single line "activate\n". The running instance reads it from a peer it does not
// otherwise trust to be well-formed, in pieces as they arrive; this class decides on those
// bytes alone, without the socket, so that every input can be tried against it.

#include <cstddef>
#include <string>

class ActivationRequest {
public:
    enum class State {
        Incomplete,  // no end of line yet, and not too long: wait for more
        Activate,    // the line is exactly the request: bring the window to the front
        Refused,     // another line, or more than kMaxBytes without an end of line
    };

    // The longest request waited for before the peer is given up.
    static constexpr std::size_t kMaxBytes = 64;
    static constexpr char kRequest[] = "activate\n";

    // Takes the next `size` bytes and returns the state after them. Once the state is
    // Activate or Refused it stays so, whatever follows.
    State feed(const char* data, std::size_t size);
    State state() const { return state_; }

private:
    std::string line_;
    State state_ = State::Incomplete;
};
