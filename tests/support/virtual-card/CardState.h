#pragma once
// What the virtual card keeps across power cycles and runs: ATR, PIN, retry counters,
// administrator key and the keep-alive record. Stored as "name = value" lines so that a
// person can read and edit a saved card.

#include "HelpdeskResponse.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vcard {

using Bytes = std::vector<std::uint8_t>;

struct CardState {
    Bytes atr;
    std::string pin = "1234";
    int pinTries = 3;
    int pinMaxTries = 3;
    int adminTries = 3;
    int adminMaxTries = 3;
    std::optional<helpdesk::AdminKey> adminKey;
    // Record 1 of the file with short identifier 12, read by the keep-alive poll.
    Bytes record{'Z', 'R', 'X', ' ', 'K', 'E', 'E', 'P', '-', 'A', 'L', 'I', 'V', 'E', ' ', '1'};
};

// Reads a saved state over `state` (names missing from the file keep their value). False
// with a message in `error` when the file cannot be read or holds a bad line.
bool loadState(const std::string& path, CardState& state, std::string& error);

// Writes the state through a temporary file and a rename, readable by the owner only
// (it holds the administrator key and the PIN).
bool saveState(const std::string& path, const CardState& state, std::string& error);

// Sets one named value from text; the names are those of the file. False with a message
// for an unknown name or a bad value.
bool setStateValue(CardState& state, const std::string& name, const std::string& value,
                   std::string& error);

}  // namespace vcard
