/*
 * Simulates a smart card that answers short command APDUs with response APDUs. process parses each
 * command, checks the class byte, drops any data waiting for GET RESPONSE, and hands the command
 * to a handler chosen by INS. answerData shapes every data reply according to the protocol named
 * by the ATR. GET CHALLENGE stores a random block, and the next RESET RETRY COUNTER uses it up.
 * VERIFY and RESET RETRY COUNTER change the PIN and its try counters and set the changed flag that
 * takeChanged reports.
 */
#include "VirtualCard.h"

#include "MemoryWipe.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace vcard {
namespace {

// Each status word is sent high byte first, so status(0x6A82) yields {0x6A, 0x82}.
constexpr std::uint16_t kOk = 0x9000;
constexpr std::uint16_t kWrongLength = 0x6700;
constexpr std::uint16_t kAuthenticationBlocked = 0x6983;
constexpr std::uint16_t kConditionsNotSatisfied = 0x6985;
constexpr std::uint16_t kWrongData = 0x6A80;
constexpr std::uint16_t kFileNotFound = 0x6A82;
constexpr std::uint16_t kRecordNotFound = 0x6A83;
constexpr std::uint16_t kWrongP1P2 = 0x6A86;
constexpr std::uint16_t kInsNotSupported = 0x6D00;
constexpr std::uint16_t kClaNotSupported = 0x6E00;

constexpr std::uint8_t kUserPinReference = 0x81;
// Short file identifier of the only file that READ RECORD serves.
constexpr std::uint8_t kKeepAliveSfi = 12;

Bytes status(std::uint16_t sw) {
    return {static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw & 0xFF)};
}

// The low nibble of 63Cx carries the count, so 3 tries left yields 63 C3.
Bytes triesLeft(int tries) { return {0x63, static_cast<std::uint8_t>(0xC0 | (tries & 0x0F))}; }

// A short command APDU split into its cases (ISO 7816-3 12.1); extended lengths are not
// spoken by this card.
struct Command {
    std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    Bytes data;
    bool hasLe = false;
    std::size_t ne = 0;  // Le as a count: 00 means 256
};

// Four bytes is case 1 and five is case 2, whose last byte is Le. Otherwise byte 4 is Lc and the
// total must be 5+Lc (case 3) or 6+Lc (case 4). For example, 00 20 00 81 04 31 32 33 34 has 9 =
// 5+4 bytes, so it is case 3 with four data bytes.
std::optional<Command> parse(const Bytes& apdu) {
    if (apdu.size() < 4) return std::nullopt;
    Command c{apdu[0], apdu[1], apdu[2], apdu[3], {}, false, 0};
    if (apdu.size() == 4) return c;
    if (apdu.size() == 5) {
        c.hasLe = true;
        c.ne = apdu[4] == 0 ? 256 : apdu[4];
        return c;
    }
    const std::size_t lc = apdu[4];
    // Lc 00 followed by more bytes starts an extended length, which is refused; process then
    // answers 6700.
    if (lc == 0) return std::nullopt;  // extended length
    if (apdu.size() == 5 + lc || apdu.size() == 6 + lc) {
        c.data.assign(apdu.begin() + 5, apdu.begin() + 5 + static_cast<std::ptrdiff_t>(lc));
        if (apdu.size() == 6 + lc) {
            c.hasLe = true;
            c.ne = apdu.back() == 0 ? 256 : apdu.back();
        }
        return c;
    }
    return std::nullopt;
}

// The new PIN must be 4 to 8 ASCII letters or digits.
bool pinFitsPolicy(const Bytes& pin) {
    if (pin.size() < 4 || pin.size() > 8) return false;
    return std::all_of(pin.begin(), pin.end(), [](std::uint8_t c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

// This is the default RandomSource. It throws on failure so that no challenge is stored from an
// unfilled buffer.
void systemRandom(std::uint8_t* out, std::size_t count) {
    if (RAND_bytes(out, static_cast<int>(count)) != 1) {
        throw std::runtime_error("the random generator failed");
    }
}

}  // namespace

Bytes defaultAtr(int protocol) {
    if (protocol == 1) {
        // TS, T0 (TD1 follows, 5 historical bytes), TD1 (T=1), "ZRX" 00 01, TCK.
        return {0x3B, 0x85, 0x01, 0x5A, 0x52, 0x58, 0x00, 0x01, 0xD5};
    }
    // TS, T0 (no interface bytes, 5 historical bytes), "ZRX" 00 00; T=0 needs no TCK.
    return {0x3B, 0x05, 0x5A, 0x52, 0x58, 0x00, 0x00};
}

// The high nibble of T0 flags which of TA1, TB1, TC1 and TD1 are present. The present TA1 to TC1
// bytes are skipped to reach TD1. For 3B 85 01, Y is 8, TD1 sits at index 2 and its low nibble is
// 1, so the result is T=1. For 3B 05 no TD1 exists, so the result is 0.
int firstProtocol(const Bytes& atr) {
    if (atr.size() < 2) return 0;
    std::size_t i = 2;
    const std::uint8_t y = atr[1] >> 4;
    i += static_cast<std::size_t>((y & 1) + ((y >> 1) & 1) + ((y >> 2) & 1));
    if ((y & 8) == 0 || i >= atr.size()) return 0;
    return (atr[i] & 0x0F) == 1 ? 1 : 0;
}

VirtualCard::VirtualCard(CardState state, RandomSource random)
    : state_(std::move(state)), random_(random ? std::move(random) : RandomSource(systemRandom)) {
    // An empty ATR is replaced by the T=1 default, so protocol() always has bytes to read.
    if (state_.atr.empty()) state_.atr = defaultAtr(1);
}

void VirtualCard::forgetVolatile() {
    challenge_.reset();
    pending_.clear();
}

Bytes VirtualCard::process(const Bytes& apdu) {
    // The counter and last command are recorded before parsing, so malformed APDUs count too.
    ++commandCount_;
    lastCommand_ = apdu;
    const auto command = parse(apdu);
    if (!command) return status(kWrongLength);
    const Command& c = *command;
    if (c.cla != 0x00) return status(kClaNotSupported);

    // A T=0 card discards data waiting for GET RESPONSE when any other command comes.
    if (c.ins != 0xC0) pending_.clear();

    switch (c.ins) {
    case 0x84:  // GET CHALLENGE
        if (c.p1 != 0 || c.p2 != 0) return status(kWrongP1P2);
        if (!c.data.empty() || !c.hasLe) return status(kWrongLength);
        return getChallenge(c.ne);
    case 0xB2:  // READ RECORD
        if (!c.data.empty() || !c.hasLe) return status(kWrongLength);
        return readRecord(c.p1, c.p2, c.ne);
    case 0xC0:  // GET RESPONSE
        if (c.p1 != 0 || c.p2 != 0) return status(kWrongP1P2);
        if (!c.data.empty() || !c.hasLe) return status(kWrongLength);
        return getResponse(c.ne);
    case 0x20:  // VERIFY
        if (c.p1 != 0 || c.p2 != kUserPinReference) return status(kWrongP1P2);
        if (c.hasLe) return status(kWrongLength);
        return verify(c.data);
    case 0x2C:  // RESET RETRY COUNTER: response, then the new PIN
        if (c.p1 != 0 || c.p2 != kUserPinReference) return status(kWrongP1P2);
        if (c.hasLe || c.data.size() < kChallengeBytes) return status(kWrongLength);
        return resetRetryCounter(c.data);
    default:
        return status(kInsNotSupported);
    }
}

// On T=1 with 8 bytes of data, Le 4 gives 6C 08 and Le 256 gives the data plus 9000. On T=0 in GET
// RESPONSE mode, the data is kept and 61 08 is returned. On T=0 otherwise, Le must equal 8
// exactly.
Bytes VirtualCard::answerData(const Bytes& data, std::size_t ne) {
    const auto size = static_cast<std::uint8_t>(data.size());
    if (protocol() == 0) {
        if (getResponseMode_) {
            pending_ = data;
            return {0x61, size};
        }
        // T=0 has no "up to Le": the card wants exactly its length in P3.
        if (ne != data.size()) return {0x6C, size};
    } else if (ne < data.size()) {
        return {0x6C, size};
    }
    Bytes out = data;
    out.push_back(0x90);
    out.push_back(0x00);
    return out;
}

Bytes VirtualCard::getChallenge(std::size_t ne) {
    // Check the length first so that a 6Cxx answer does not spend a challenge.
    constexpr auto size = static_cast<std::uint8_t>(kChallengeBytes);
    // This applies the same Le rule as answerData, checked before the random draw.
    const bool wrongLe = protocol() == 0 ? (!getResponseMode_ && ne != size) : ne < size;
    if (wrongLe) return {0x6C, size};
    helpdesk::Block fresh{};
    random_(fresh.data(), fresh.size());
    challenge_ = fresh;
    return answerData(Bytes(fresh.begin(), fresh.end()), ne);
}

// The only accepted P2 is (12 << 3) | 4 = 0x64, with P1 = 1. A test-set poll error is returned
// only after these addressing checks pass.
Bytes VirtualCard::readRecord(std::uint8_t p1, std::uint8_t p2, std::size_t ne) {
    // P2: short file identifier in bits 8-4, 100 = "record number in P1".
    if ((p2 & 0x07) != 0x04) return status(kWrongP1P2);
    if ((p2 >> 3) != kKeepAliveSfi) return status(kFileNotFound);
    if (p1 != 1) return status(kRecordNotFound);
    if (pollError_) return status(*pollError_);
    return answerData(state_.record, ne);
}

// With 8 bytes pending, Le 5 returns 5 bytes plus 61 03, and a following Le 3 returns the rest
// plus 9000. A Le above what remains gives 6Cxx and keeps the data.
Bytes VirtualCard::getResponse(std::size_t ne) {
    if (pending_.empty()) return status(kConditionsNotSatisfied);
    if (ne > pending_.size()) return {0x6C, static_cast<std::uint8_t>(pending_.size())};
    Bytes out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(ne));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(ne));
    if (pending_.empty()) {
        out.push_back(0x90);
        out.push_back(0x00);
    } else {
        out.push_back(0x61);
        out.push_back(static_cast<std::uint8_t>(pending_.size()));
    }
    return out;
}

// Empty data reports the remaining tries without spending one. A wrong PIN costs a try, and a
// right one restores the maximum.
Bytes VirtualCard::verify(const Bytes& data) {
    if (state_.pinTries == 0) return status(kAuthenticationBlocked);
    if (data.empty()) return triesLeft(state_.pinTries);
    const bool match = data.size() == state_.pin.size() &&
                       CRYPTO_memcmp(data.data(), state_.pin.data(), data.size()) == 0;
    // The counters change on both outcomes, so the state is marked for saving either way.
    changed_ = true;
    if (!match) {
        --state_.pinTries;
        return triesLeft(state_.pinTries);
    }
    state_.pinTries = state_.pinMaxTries;
    return status(kOk);
}

// The data holds the response in its first kChallengeBytes bytes and the new PIN after them;
// process has already checked that minimum length. The challenge is dropped before the PIN check,
// so even a rejected PIN needs a fresh GET CHALLENGE.
Bytes VirtualCard::resetRetryCounter(const Bytes& data) {
    if (state_.adminTries == 0) return status(kAuthenticationBlocked);
    if (!challenge_) return status(kConditionsNotSatisfied);
    // One attempt uses the challenge up, whatever its outcome.
    const helpdesk::Block challenge = *challenge_;
    challenge_.reset();

    const Bytes newPin(data.begin() + kChallengeBytes, data.end());
    if (!pinFitsPolicy(newPin)) return status(kWrongData);

    if (!state_.adminKey) return status(kConditionsNotSatisfied);
    auto expected = helpdesk::computeResponse(*state_.adminKey, challenge);
    if (!expected) throw std::runtime_error("the cipher library failed");
    // The leading bytes of data are compared with the expected response in constant time, and the
    // expected response is then wiped from memory.
    const bool match = CRYPTO_memcmp(expected->data(), data.data(), expected->size()) == 0;
    platform::zeroMemory(expected->data(), expected->size());
    changed_ = true;
    if (!match) {
        --state_.adminTries;
        return triesLeft(state_.adminTries);
    }
    // Success installs the new PIN and refills both try counters.
    state_.pin.assign(newPin.begin(), newPin.end());
    state_.pinTries = state_.pinMaxTries;
    state_.adminTries = state_.adminMaxTries;
    return status(kOk);
}

}  // namespace vcard
