#pragma once
// For tests that run under the rig (tests/support/rig): talks to a virtual card's control
// socket to read its state and to inject faults. The rig tells the command where things
// are through its environment:
//   OSKERIN_RIG_CARD0_CONTROL, OSKERIN_RIG_CARD1_CONTROL  control sockets of the cards
//   OSKERIN_RIG_ADMIN_KEY_FILE                            file with the cards' administrator key
//   OSKERIN_RIG_READER0, OSKERIN_RIG_READER1              the reader names
// Every failure (no such card, refused command, lost socket) throws std::runtime_error.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace rig {

struct VirtualCardState {
    bool inserted = false;   // the card is meant to be in the reader
    bool connected = false;  // the card's link to the reader driver is up
    bool muted = false;
    int protocol = 0;        // 0 for T=0, 1 for T=1
    std::string pin;
    int pinTries = 0, pinMaxTries = 0, adminTries = 0, adminMaxTries = 0;
    std::optional<std::array<std::uint8_t, 8>> challenge;
    unsigned commands = 0;   // command APDUs received since the card started
    std::string lastCommand; // hex, empty when none
    std::map<std::string, std::string> fields;  // every field as sent
};

class VirtualCardControl {
public:
    explicit VirtualCardControl(std::string socketPath);

    // The card the rig started in reader slot 0 or 1.
    static VirtualCardControl forSlot(int slot);

    // Sends one line, gives the answer after "ok" (possibly empty).
    std::string command(const std::string& line) const;

    VirtualCardState state() const;
    // Takes the card out; answers once the reader driver has noticed (at most 5 s).
    void remove() const { command("remove"); }
    // Puts the card back; answers once pcscd has powered it up (throws after 10 s). A card
    // comes back no sooner than 1 s after it left, so pcscd always sees the slot empty.
    void insert() const { command("insert"); }
    // Takes the card out now and puts it back after the pause (at least 1 s); answers at once.
    void reinsert(std::chrono::milliseconds pause) const;
    void mute(bool on) const { command(on ? "mute" : "unmute"); }
    void reset() const { command("reset"); }
    // The status word READ RECORD answers with, or none for the record.
    void setPollError(std::optional<std::uint16_t> statusWord) const;
    // On T=0: answer commands with data by 61xx (true) or 6Cxx on a wrong Le (false).
    void setGetResponseMode(bool on) const;
    // Sets a value of the card's state: pin, pin-tries, admin-tries, admin-key, atr, record ...
    void set(const std::string& name, const std::string& value) const;
    void exit() const { command("exit"); }

    const std::string& socketPath() const { return path_; }

private:
    std::string path_;
};

// True when running under the rig (its environment is there).
bool insideRig();
// The administrator key of the rig's cards as 48 hex digits.
std::string rigAdminKeyHex();
// The rig's reader name for slot 0 or 1 ("Virtual PCD 00 00" / "Virtual PCD 00 01").
std::string rigReaderName(int slot);

}  // namespace rig
