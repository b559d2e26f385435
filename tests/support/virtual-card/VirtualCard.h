#pragma once
// The card's behaviour, without any I/O: it takes command APDUs and power events and gives
// response APDUs. The conversation is described in tests/support/virtual-card-protocol.md.

#include "CardState.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace vcard {

// The default ATRs; their historical bytes begin with "ZRX".
Bytes defaultAtr(int protocol);

// The protocol the ATR offers first: 1 when its first TD byte names T=1, otherwise 0.
int firstProtocol(const Bytes& atr);

class VirtualCard {
public:
    using RandomSource = std::function<void(std::uint8_t* out, std::size_t count)>;

    // `random` fills challenges; the default draws from libcrypto's generator.
    explicit VirtualCard(CardState state, RandomSource random = {});

    const Bytes& atr() const { return state_.atr; }
    int protocol() const { return firstProtocol(state_.atr); }

    // Power off and reset lose what the card holds in RAM: the challenge and any data that
    // waits for GET RESPONSE.
    void powerOff() { forgetVolatile(); }
    void powerOn() { forgetVolatile(); }
    void reset() { forgetVolatile(); }

    Bytes process(const Bytes& command);

    // Faults and modes chosen by the tests.
    void setPollError(std::optional<std::uint16_t> statusWord) { pollError_ = statusWord; }
    std::optional<std::uint16_t> pollError() const { return pollError_; }
    // On T=0, answer every command that returns data with 61xx (the data then comes with
    // GET RESPONSE); otherwise a wrong Le is answered 6Cxx.
    void setGetResponseMode(bool on) { getResponseMode_ = on; }
    bool getResponseMode() const { return getResponseMode_; }

    const CardState& state() const { return state_; }
    CardState& mutableState() {
        changed_ = true;
        return state_;
    }
    const std::optional<helpdesk::Block>& challenge() const { return challenge_; }
    unsigned commandCount() const { return commandCount_; }
    const Bytes& lastCommand() const { return lastCommand_; }

    // True once after the state worth saving (PIN, counters) changed.
    bool takeChanged() {
        const bool was = changed_;
        changed_ = false;
        return was;
    }

private:
    Bytes getChallenge(std::size_t ne);
    Bytes readRecord(std::uint8_t p1, std::uint8_t p2, std::size_t ne);
    Bytes getResponse(std::size_t ne);
    Bytes verify(const Bytes& data);
    Bytes resetRetryCounter(const Bytes& data);
    Bytes answerData(const Bytes& data, std::size_t ne);
    void forgetVolatile();

    CardState state_;
    RandomSource random_;
    std::optional<helpdesk::Block> challenge_;
    Bytes pending_;  // data waiting for GET RESPONSE (T=0)
    std::optional<std::uint16_t> pollError_;
    bool getResponseMode_ = false;
    bool changed_ = false;
    unsigned commandCount_ = 0;
    Bytes lastCommand_;
};

}  // namespace vcard
