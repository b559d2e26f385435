#include <cstring>

#include "QV_ICCard.h"

namespace {
constexpr std::uint8_t kGetResponse[4] = {0x00, 0xC0, 0x00, 0x00};

LONG exchange(const QV_ICCard::Channel& channel, const std::uint8_t* command,
              std::uint32_t commandLength, std::uint8_t* received, DWORD* receivedLength) {
    const SCARD_IO_REQUEST* pci = channel.protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    *receivedLength = QV_ICCard::kReceiveCapacity;
    return SCardTransmit(channel.card, pci, command, commandLength, nullptr, received,
                         receivedLength);
}
}  // namespace

void QV_ICCard::transmit(const std::uint8_t* header, const std::uint8_t* le,
                         std::uint16_t* statusWord, std::uint8_t* response,
                         std::uint32_t* responseLength) {
    transmit(channel(), header, le, statusWord, response, responseLength);
}

void QV_ICCard::transmit(const Channel& channel, const std::uint8_t* header,
                         const std::uint8_t* le, std::uint16_t* statusWord,
                         std::uint8_t* response, std::uint32_t* responseLength) {
    ResultCode code = scard::S_SUCCESS;
    if (header == nullptr || le == nullptr) {
        code = scard::E_INVALID_PARAMETER;
    } else if (channel.card == 0) {
        code = scard::F_INTERNAL_ERROR;
    } else if (channel.protocol != SCARD_PROTOCOL_T0 && channel.protocol != SCARD_PROTOCOL_T1) {
        code = scard::E_PROTO_MISMATCH;
    } else {
        std::uint8_t command[5];  // header and Le in a block of its own (Le may be replaced)
        std::memcpy(command, header, 4);
        command[4] = *le;
        code = transmitRaw(channel, command, sizeof command, statusWord, response, responseLength);
    }
    if (code != scard::S_SUCCESS) throw QV_RVException("QV_ICCard::transmit", code);
}

ResultCode QV_ICCard::transmitRaw(std::uint8_t* command, std::uint32_t commandLength,
                                  std::uint16_t* statusWord, std::uint8_t* response,
                                  std::uint32_t* responseLength) noexcept {
    return transmitRaw(channel(), command, commandLength, statusWord, response, responseLength);
}

ResultCode QV_ICCard::transmitRaw(const Channel& channel, std::uint8_t* command,
                                  std::uint32_t commandLength, std::uint16_t* statusWord,
                                  std::uint8_t* response, std::uint32_t* responseLength) noexcept {
    if (command == nullptr || commandLength == 0) return scard::E_INVALID_PARAMETER;
    if (channel.card == 0) return scard::F_INTERNAL_ERROR;
    if (channel.protocol != SCARD_PROTOCOL_T0 && channel.protocol != SCARD_PROTOCOL_T1) {
        return scard::E_PROTO_MISMATCH;
    }

    std::uint8_t received[kReceiveCapacity] = {};
    DWORD length = 0;
    LONG rv = exchange(channel, command, commandLength, received, &length);
    if (rv != SCARD_S_SUCCESS) return toResultCode(rv);

    // T=0 carries no Le of its own: the card answers a status word alone and the terminal
    // asks again. 61xx: xx bytes are waiting for GET RESPONSE. 6Cxx: wrong Le, xx is the
    // right one. The second answer is final, whatever it is (T=1 needs neither).
    if (channel.protocol == SCARD_PROTOCOL_T0 && length == 2) {
        const std::uint8_t sw1 = received[0];
        const std::uint8_t sw2 = received[1];
        if (sw1 == 0x61) {
            std::uint8_t getResponse[5];
            std::memcpy(getResponse, kGetResponse, 4);
            getResponse[4] = sw2;
            rv = exchange(channel, getResponse, sizeof getResponse, received, &length);
            if (rv != SCARD_S_SUCCESS) return toResultCode(rv);
        } else if (sw1 == 0x6C) {
            command[commandLength - 1] = sw2;
            std::memset(received, 0, sizeof received);
            rv = exchange(channel, command, commandLength, received, &length);
            if (rv != SCARD_S_SUCCESS) return toResultCode(rv);
        }
    }

    // An answer without a status word has nothing to copy; it is reported as a failed
    // status rather than read past the bytes received.
    if (length < 2 || length > kReceiveCapacity) {
        if (statusWord != nullptr) *statusWord = kNoStatusWord;
        return scard::S_SUCCESS;
    }
    const std::uint16_t sw = static_cast<std::uint16_t>((received[length - 2] << 8) | received[length - 1]);
    if (statusWord != nullptr) *statusWord = sw;
    if (sw != 0x9000) return scard::S_SUCCESS;
    if (response == nullptr || responseLength == nullptr) return scard::S_SUCCESS;

    const std::uint32_t dataLength = static_cast<std::uint32_t>(length - 2);
    if (dataLength <= *responseLength) {
        std::memcpy(response, received, dataLength);
        *responseLength = dataLength;
    } else {
        std::memcpy(response, received, *responseLength);  // cut to the caller's capacity
    }
    return scard::S_SUCCESS;
}
