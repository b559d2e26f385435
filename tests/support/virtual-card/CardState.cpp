/*
 * Reads and writes the virtual card's state as "name = value" text. loadState splits each line and
 * hands it to setStateValue, the one place that checks and stores values. saveState writes every
 * field back under the same names, so a saved file loads again. Counters are kept to 0..15 and
 * byte fields to 1..255 bytes. A load stops at the first bad line, and the lines before it stay
 * applied to the state. A save builds the whole text in memory, writes it to path.tmp with
 * owner-only permissions and renames that over the file.
 */
#include "CardState.h"

#include "MemoryWipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vcard {
namespace {

// Strips spaces, tabs and carriage returns at both ends; a line holding only those gives an empty
// string, so blank lines and CRLF endings read alike.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Only 1 to 3 decimal digits pass, so std::stoi can neither overflow nor throw; values above 15
// are then refused, e.g. "007" gives 7 while "16" and "-1" fail with the same message.
bool parseCount(const std::string& text, int& out, std::string& error) {
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) {
        error = "\"" + text + "\" is not a counter (0 to 15)";
        return false;
    }
    const int value = std::stoi(text);
    if (value > 15) {
        error = "\"" + text + "\" is not a counter (0 to 15)";
        return false;
    }
    out = value;
    return true;
}

// A failure inside helpdesk::parseHex keeps the message it left in error; only the 1..255 length
// rule adds its own, and out is assigned only on success.
bool parseBytes(const std::string& text, Bytes& out, std::string& error) {
    auto bytes = helpdesk::parseHex(text, 0, &error);
    if (!bytes) return false;
    if (bytes->empty() || bytes->size() > 255) {
        error = "\"" + text + "\" must hold 1 to 255 bytes";
        return false;
    }
    out.assign(bytes->begin(), bytes->end());
    return true;
}

}  // namespace

// Every branch leaves the state untouched when it refuses a value, so a bad option or "set"
// command changes nothing.
bool setStateValue(CardState& state, const std::string& name, const std::string& value,
                   std::string& error) {
    if (name == "atr") return parseBytes(value, state.atr, error);
    if (name == "record") return parseBytes(value, state.record, error);
    if (name == "pin") {
        // Blanks are refused anywhere in the PIN; leading or trailing ones would be lost by trim
        // when the saved file is read back.
        if (value.empty() || value.size() > 255 ||
            value.find_first_of(" \t\r\n") != std::string::npos) {
            error = "the PIN must be 1 to 255 characters without spaces";
            return false;
        }
        state.pin = value;
        return true;
    }
    if (name == "pin-tries") return parseCount(value, state.pinTries, error);
    if (name == "pin-max-tries") return parseCount(value, state.pinMaxTries, error);
    if (name == "admin-tries") return parseCount(value, state.adminTries, error);
    if (name == "admin-max-tries") return parseCount(value, state.adminMaxTries, error);
    if (name == "admin-key") {
        auto key = helpdesk::parseAdminKey(value, &error);
        if (!key) {
            error = "administrator key: " + error;
            return false;
        }
        // The key is copied into the state first; the wipe then clears the local copy before it
        // goes out of scope.
        state.adminKey = key;
        platform::zeroMemory(key->data(), key->size());
        return true;
    }
    error = "unknown name \"" + name + "\"";
    return false;
}

// Lines are counted from 1 including blank and comment lines, so an error names the line an editor
// shows; only the first '=' splits name from value.
bool loadState(const std::string& path, CardState& state, std::string& error) {
    std::ifstream file(path);
    if (!file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            error = path + ":" + std::to_string(number) + ": expected \"name = value\"";
            return false;
        }
        std::string message;
        if (!setStateValue(state, trim(line.substr(0, equals)), trim(line.substr(equals + 1)),
                           message)) {
            error = path + ":" + std::to_string(number) + ": " + message;
            return false;
        }
    }
    return true;
}

bool saveState(const std::string& path, const CardState& state, std::string& error) {
    std::ostringstream text;
    text << "# Virtual card state (tests/support/virtual-card); edit while the card is stopped.\n"
         << "atr = " << helpdesk::toHex(state.atr.data(), state.atr.size()) << "\n"
         << "pin = " << state.pin << "\n"
         << "pin-tries = " << state.pinTries << "\n"
         << "pin-max-tries = " << state.pinMaxTries << "\n"
         << "admin-tries = " << state.adminTries << "\n"
         << "admin-max-tries = " << state.adminMaxTries << "\n";
    // Without a key the line is left out, and loading such a file keeps whatever key the state
    // already held.
    if (state.adminKey) {
        text << "admin-key = " << helpdesk::toHex(state.adminKey->data(), state.adminKey->size())
             << "\n";
    }
    text << "record = " << helpdesk::toHex(state.record.data(), state.record.size()) << "\n";
    const std::string content = text.str();

    const std::string temporary = path + ".tmp";
    // O_TRUNC discards a temporary left by an earlier failed save; mode 0600 applies when the file
    // is created.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    std::size_t written = 0;
    // write may store fewer bytes than asked, so the loop resumes at the offset reached; EINTR
    // retries, while 0 or another error removes the temporary.
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "cannot write " + temporary + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    // rename replaces the old file in one step, so a reader sees either the whole old or the whole
    // new text; after a failure here the temporary is removed.
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace vcard
