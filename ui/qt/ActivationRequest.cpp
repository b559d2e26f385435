/*
 * Builds the request line a later instance sends, and reads one from a peer incrementally. feed
 * collects bytes up to the first newline or just past kMaxBytes, then settles once on Activate or
 * Refused, and it accepts exactly the lines that line() produces.
 */
#include "ActivationRequest.h"

#include <algorithm>

bool ActivationRequest::isValidToken(std::string_view token) {
    // Bytes 0x80 and above fail whichever signedness char has: negative values fail the first
    // test, and the others fail the second.
    return !token.empty() && token.size() <= kMaxTokenBytes &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

std::string ActivationRequest::line(std::string_view token) {
    if (!isValidToken(token)) {
        return kRequest;
    }
    std::string request(kTokenPrefix);
    request += token;
    request += '\n';
    return request;
}

ActivationRequest::State ActivationRequest::feed(const char* data, std::size_t size) {
    if (state_ != State::Incomplete || size == 0) {
        return state_;
    }
    // Only bytes up to the first end of line, and never more than one past the limit, are kept.
    const std::size_t room = kMaxBytes + 1 - line_.size();
    const std::size_t take = std::min(size, room);
    const char* end = std::find(data, data + take, '\n');
    const bool lineEnds = end != data + take;
    // The newline is kept for the comparisons, and the bytes after it are dropped.
    line_.append(data, lineEnds ? static_cast<std::size_t>(end - data) + 1 : take);
    if (lineEnds) {
        const std::string_view line(line_);
        if (line == kRequest) {
            state_ = State::Activate;
        } else if (line.substr(0, kTokenPrefix.size()) == kTokenPrefix &&
                   isValidToken(line.substr(kTokenPrefix.size(),
                                            line.size() - kTokenPrefix.size() - 1))) {
            // The token drops the prefix and the newline: "activate ab\n" (12 bytes) gives
            // substr(9, 2), which is "ab".
            token_ = line.substr(kTokenPrefix.size(), line.size() - kTokenPrefix.size() - 1);
            state_ = State::Activate;
        } else {
            state_ = State::Refused;
        }
    } else if (line_.size() > kMaxBytes) {
        state_ = State::Refused;
    }
    return state_;
}
