// Feeds arbitrary texts to the response rule and the grouping, checking their promises.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ChallengeText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The response as read from the field: at most 200 characters in a 201-byte area.
    char response[kResponseTextArea] = {};
    std::memcpy(response, data, size < kResponseTextArea - 1 ? size : kResponseTextArea - 1);
    std::uint8_t bytes[kResponseBytes] = {};
    if (parseResponseText(response, bytes)) {
        // Accepted: exactly 16 hexadecimal digits remain, and they round-trip.
        if (std::strlen(response) != 16) std::abort();
        char hex[17] = {};
        bytesToHex(bytes, hex);
        if (strncasecmp(hex, response, 16) != 0) std::abort();
    }

    // Grouping works in place in a 100-byte area and never writes past it.
    char area[kChallengeTextArea];
    std::memset(area, 0, sizeof area);
    const std::size_t n = size < kChallengeTextArea - 1 ? size : kChallengeTextArea - 1;
    for (std::size_t i = 0; i < n; ++i) area[i] = data[i] != 0 ? static_cast<char>(data[i]) : 'x';
    const std::size_t before = std::strlen(area);
    if (groupByFour(area)) {
        const std::size_t groups = before / 4;
        if (std::strlen(area) != before + (groups > 0 ? groups - 1 : 0)) std::abort();
    } else if (std::strlen(area) != before) {
        std::abort();
    }
    return 0;
}
