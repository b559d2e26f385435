#include "ActivationRequest.h"

#include <algorithm>
#include <string_view>

ActivationRequest::State ActivationRequest::feed(const char* data, std::size_t size) {
    if (state_ != State::Incomplete || size == 0) {
        return state_;
    }
    // Only bytes up to the first end of line, and never more than one past the limit, are kept.
    const std::size_t room = kMaxBytes + 1 - line_.size();
    const std::size_t take = std::min(size, room);
    const char* end = std::find(data, data + take, '\n');
    const bool lineEnds = end != data + take;
    line_.append(data, lineEnds ? static_cast<std::size_t>(end - data) + 1 : take);
    if (lineEnds) {
        state_ = line_ == std::string_view(kRequest) ? State::Activate : State::Refused;
    } else if (line_.size() > kMaxBytes) {
        state_ = State::Refused;
    }
    return state_;
}
