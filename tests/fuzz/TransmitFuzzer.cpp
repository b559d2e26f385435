// The card layer's APDU exchange against a PC/SC service that lies: each answer comes from
// the input (any result, any claimed length, any bytes), so 61xx and 6Cxx chains, odd and
// short answers and lengths beyond the buffer all occur. This program's SCardTransmit takes
// the place of the PC/SC library's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "QV_ICCard.h"
#include "QV_RVException.h"

namespace {
FuzzInput* g_answers = nullptr;
std::vector<std::vector<std::uint8_t>> g_commands;  // as the service received them
}  // namespace

extern "C" LONG SCardTransmit(SCARDHANDLE, const SCARD_IO_REQUEST*, LPCBYTE command,
                              DWORD commandLength, SCARD_IO_REQUEST*, LPBYTE received,
                              LPDWORD receivedLength) {
    g_commands.emplace_back(command, command + commandLength);
    const std::uint8_t how = g_answers->byte();
    if ((how & 0xF0) == 0xF0) return static_cast<LONG>(SCARD_E_NOT_TRANSACTED);
    const std::vector<std::uint8_t> bytes = g_answers->bytes(g_answers->byte() % 40);
    // A service writes at most the room it was given, but may claim any length.
    const std::size_t written = bytes.size() < *receivedLength ? bytes.size() : *receivedLength;
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(written), received);
    *receivedLength = (how & 0x0F) == 0x0F ? g_answers->u16() : written;
    return SCARD_S_SUCCESS;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    g_answers = &in;
    g_commands.clear();

    QV_ICCard::Channel channel;
    channel.card = 1;
    channel.protocol = (in.byte() & 1) != 0 ? SCARD_PROTOCOL_T0 : SCARD_PROTOCOL_T1;
    std::uint8_t header[4];
    for (std::uint8_t& b : header) b = in.byte();
    const std::uint8_t le = in.byte();
    // The caller's area, exactly as large as it says, so that a write beyond it is caught.
    const std::uint32_t capacity = in.byte() % 64;
    std::vector<std::uint8_t> response(capacity);
    std::uint32_t responseLength = capacity;
    std::uint16_t statusWord = 0;

    bool thrown = false;
    try {
        QV_ICCard::transmit(channel, header, &le, &statusWord, response.data(), &responseLength);
    } catch (const QV_RVException& e) {
        thrown = true;
        if (std::strcmp(e.what(), "QV_ICCard::transmit") != 0) std::abort();
    }

    // One exchange, and at most one more: GET RESPONSE after 61xx on T=0, or the command
    // again with the corrected Le after 6Cxx on T=0.
    if (g_commands.empty() || g_commands.size() > 2) std::abort();
    const std::vector<std::uint8_t> first = {header[0], header[1], header[2], header[3], le};
    if (g_commands[0] != first) std::abort();
    if (g_commands.size() == 2) {
        if (channel.protocol != SCARD_PROTOCOL_T0) std::abort();
        const std::vector<std::uint8_t>& second = g_commands[1];
        if (second.size() != 5) std::abort();
        const bool getResponse = second[0] == 0x00 && second[1] == 0xC0 && second[2] == 0x00 &&
                                 second[3] == 0x00;
        const bool resent = std::memcmp(second.data(), header, 4) == 0;
        if (!getResponse && !resent) std::abort();
    }
    if (!thrown && responseLength > capacity) std::abort();
    g_answers = nullptr;
    return 0;
}
