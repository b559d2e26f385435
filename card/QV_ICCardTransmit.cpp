#include <cstring>

#include "PcscCall.h"
#include "QV_ICCard.h"
#include "StatusWords.h"

using pcsccall::pcscCall;

namespace {
constexpr std::uint8_t kGetResponse[4] = {0x00, 0xC0, 0x00, 0x00};

// One SCardTransmit over the channel's protocol into the 1024-byte receive buffer.
ResultCode exchange(const QV_ICCard::Channel& channel, const std::uint8_t* command,
                    std::uint32_t commandLength, std::uint8_t* received, DWORD* receivedLength) {
    const SCARD_IO_REQUEST* pci = channel.protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    *receivedLength = QV_ICCard::kReceiveCapacity;
    return pcscCall(SCardTransmit, channel.card, pci, command, DWORD{commandLength}, nullptr,
                    received, receivedLength);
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
    pcsccall::throwOnFailure("QV_ICCard::transmit", code);
}

ResultCode QV_ICCard::transmitRaw(const Channel& channel, std::uint8_t* command,
                                  std::uint32_t commandLength, std::uint16_t* statusWord,
                                  std::uint8_t* response, std::uint32_t* responseLength) noexcept {
    std::uint8_t received[kReceiveCapacity] = {};
    DWORD length = 0;
    ResultCode result = exchange(channel, command, commandLength, received, &length);
    if (result != scard::S_SUCCESS) return result;

    // T=0 carries no Le of its own: the card answers a status word alone and the terminal
    // asks again. 61xx: xx bytes are waiting for GET RESPONSE. 6Cxx: wrong Le, xx is the
    // right one. The second answer is final, whatever it is (T=1 needs neither).
    if (channel.protocol == SCARD_PROTOCOL_T0 && length == 2) {
        const std::uint8_t sw1 = received[0];
        const std::uint8_t sw2 = received[1];
        if (sw1 == statusword::kSw1ResponseWaiting) {
            std::uint8_t getResponse[5];
            std::memcpy(getResponse, kGetResponse, 4);
            getResponse[4] = sw2;
            result = exchange(channel, getResponse, sizeof getResponse, received, &length);
        } else if (sw1 == statusword::kSw1WrongLe) {
            command[commandLength - 1] = sw2;
            std::memset(received, 0, sizeof received);
            result = exchange(channel, command, commandLength, received, &length);
        }
        if (result != scard::S_SUCCESS) return result;
    }

    // An answer without a status word has nothing to copy; it is reported as a failed
    // status rather than read past the bytes received.
    if (length < 2 || length > kReceiveCapacity) {
        if (statusWord != nullptr) *statusWord = statusword::kSwNone;
        return scard::S_SUCCESS;
    }
    const std::uint16_t sw = static_cast<std::uint16_t>((received[length - 2] << 8) | received[length - 1]);
    if (statusWord != nullptr) *statusWord = sw;
    if (sw != statusword::kSwSuccess) return scard::S_SUCCESS;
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
