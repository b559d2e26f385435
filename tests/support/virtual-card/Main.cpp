// virtual-card: a smart card for the vpcd virtual reader, for the tests and the demo.
// See --help, and tests/support/virtual-card-protocol.md for the commands it answers.

#include "ControlServer.h"
#include "VirtualCard.h"
#include "VpcdLink.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <csignal>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using vcard::Bytes;

// Set by the signal handler and read once per turn of CardProcess::run; volatile sig_atomic_t is
// what a handler may write.
volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int) { stopRequested = 1; }

const char kUsage[] =
    "usage: virtual-card [options]\n"
    "Connects to a slot of the vpcd reader driver and answers as the card.\n"
    "\n"
    "  --reader N            slot 0 or 1 (TCP port 35963 + N on 127.0.0.1); default 0\n"
    "  --port P, --host A    a port / IPv4 address of its own\n"
    "  --protocol T0|T1      the default ATR for that protocol (default T1)\n"
    "  --atr HEX             the ATR (any length); T=0 or T=1 as its first TD byte says\n"
    "  --admin-key HEX       the 24-byte administrator key (48 hex digits)\n"
    "  --admin-key-file F    read the administrator key from file F\n"
    "  --pin PIN             the user PIN (default 1234)\n"
    "  --pin-tries N, --pin-max-tries N, --admin-tries N, --admin-max-tries N\n"
    "                        retry counters, 0 to 15 (defaults 3)\n"
    "  --blocked             start with the PIN blocked (PIN tries 0)\n"
    "  --record HEX          record 1 of file 12, read by the keep-alive poll\n"
    "  --state FILE          load the card from FILE when it exists and save every change\n"
    "                        there; options given here override what the file holds\n"
    "  --control PATH        Unix socket for control commands (send \"help\")\n"
    "  --get-response        on T=0, answer commands with data by 61xx\n"
    "  --poll-error SW       answer READ RECORD with status word SW (e.g. 6A83)\n"
    "  --removed             start out of the reader\n"
    "  --mute                start connected but answering nothing\n"
    "  --power-up-ms MS      take MS milliseconds to answer with the ATR after each\n"
    "                        power-up or reset (a slow card's cold reset); default 0\n"
    "  --trace               print every exchange on standard error\n"
    "\n"
    "Default ATRs: T=1 3B85015A52580001D5, T=0 3B055A52580000 (historical bytes \"ZRX\"...).\n";

// Sent as the one-line answer to "help", so it starts with "ok" like every other answer.
const char kControlHelp[] =
    "ok commands: state | remove | insert | reinsert [MS] | mute | unmute | reset |"
    " poll-error SW|off | get-response on|off | remove-on-unblock before|after|off |"
    " set NAME VALUE | exit";

// Empty byte strings print as "none", so each '=' in the state line is followed by a token.
std::string hexOrNone(const Bytes& bytes) {
    return bytes.empty() ? "none" : helpdesk::toHex(bytes.data(), bytes.size());
}

// Builds the status word with the first byte high, e.g. "6A83" gives 0x6A83; when parseHex yields
// nothing, out is left unchanged.
bool parseStatusWord(const std::string& text, std::uint16_t& out) {
    const auto bytes = helpdesk::parseHex(text, 2);
    if (!bytes) return false;
    out = static_cast<std::uint16_t>(((*bytes)[0] << 8) | (*bytes)[1]);
    return true;
}

// Owns the virtual card and its link to the vpcd driver, and runs a single-threaded loop that
// polls the reader and the control clients together. "remove" and "insert" do not answer at once:
// the client waits in removeWaiters_ or insertWaiters_. It is answered when the driver has acted,
// or when a deadline checked each turn runs out.
class CardProcess {
public:
    CardProcess(vcard::VirtualCard card, std::string host, int port, std::string statePath,
                bool trace)
        : card_(std::move(card)), link_(std::move(host), port), statePath_(std::move(statePath)),
          trace_(trace) {}

    // Public so that main sets the starting conditions before run; inserted means the card should
    // be in the reader, whether or not the link is connected yet.
    bool inserted = true;
    bool muted = false;
    std::chrono::milliseconds powerUpTime{0};

    // Writes the state file only when the card reports a change and a path was given; a failed
    // write is printed and makes run return 1.
    bool saveIfChanged() {
        if (!card_.takeChanged() || statePath_.empty()) return true;
        std::string error;
        if (!vcard::saveState(statePath_, card_.state(), error)) {
            std::cerr << "virtual-card: " << error << "\n";
            return false;
        }
        return true;
    }

    // Each turn handles deadlines, connects when the card should be in, polls, serves the reader,
    // runs the control commands and saves. control_ is kept for the answers that serveReader and
    // checkWaiters give later.
    int run(vcard::ControlServer& control) {
        control_ = &control;
        // The first connection attempt may happen at once; after a failed attempt the next waits
        // 100 ms.
        auto nextConnect = Clock::now();
        while (!stopRequested && !exitRequested_) {
            checkWaiters();
            // The reinsert pause is over; marking the card inserted lets the connect step below
            // bring it back once the minimum absence has passed.
            if (reinsertAt_ && Clock::now() >= *reinsertAt_) {
                reinsertAt_.reset();
                inserted = true;
            }
            // A card that comes back must stay out long enough for one presence poll of
            // pcscd (every 400 ms) to find the slot empty; a shorter absence, noticed only
            // by a failed transmit, would look to pcscd as if the card had never left.
            if (inserted && !link_.connected() && Clock::now() >= nextConnect &&
                Clock::now() >= outSince_ + kMinimumAbsence) {
                if (link_.connect()) {
                    // A fresh connection has seen no power-up yet, so an ATR asked for before the
                    // next power-on or reset answers no insert waiter.
                    poweredUp_ = false;
                    if (trace_) std::cerr << "virtual-card: in the reader\n";
                } else {
                    nextConnect = Clock::now() + std::chrono::milliseconds(100);
                }
            }
            std::vector<pollfd> fds;
            control.addPollDescriptors(fds);
            // While a removal waits for the driver to notice, its reads are wanted even
            // from a mute card.
            const bool listenToReader = link_.connected() && (!muted || removing_);
            // The reader's descriptor goes last so it can be checked and popped before the rest
            // goes to the control server.
            if (listenToReader) fds.push_back({link_.fd(), POLLIN, 0});
            const bool waiting = removing_ || !insertWaiters_.empty();
            // 50 ms waits while a connection, reinsertion or waiter deadline is pending keep those
            // timings within about 50 ms; otherwise poll waits 500 ms.
            const int timeout =
                (inserted && !link_.connected()) || reinsertAt_ || waiting ? 50 : 500;
            const int ready = ::poll(fds.data(), fds.size(), timeout);
            if (ready < 0) {
                // A signal such as SIGTERM interrupts poll; continuing lets the loop condition see
                // stopRequested.
                if (errno == EINTR) continue;
                std::cerr << "virtual-card: poll: " << std::strerror(errno) << "\n";
                return 1;
            }
            if (listenToReader) {
                if (fds.back().revents != 0) serveReader();
                fds.pop_back();
            }
            std::vector<std::pair<int, std::string>> commands;
            control.handle(fds, commands);
            for (const auto& [client, line] : commands) {
                // A command that answers later (remove, insert) gives no reply now.
                if (const auto answer = command(client, line)) control.reply(client, *answer);
            }
            if (!saveIfChanged()) return 1;
        }
        return 0;
    }

private:
    // Handles every message received in one read: one-byte messages are control codes from the
    // driver, and longer ones are APDUs, answered in order.
    void serveReader() {
        std::vector<Bytes> messages;
        if (removing_) {
            // The card is half gone: it reads until the driver closes its side.
            if (!link_.receive(messages)) finishRemoval();
            return;
        }
        if (!link_.receive(messages)) {
            // The driver dropped the card (pcscd stopped or ejected it); come back as a
            // fresh insertion unless the tests took the card out.
            if (trace_) std::cerr << "virtual-card: the reader closed the connection\n";
            // inserted stays true, so once kMinimumAbsence has passed since outSince_ the loop
            // reconnects as a new insertion.
            card_.powerOff();
            outSince_ = Clock::now();
            return;
        }
        for (const Bytes& message : messages) {
            if (message.size() == 1) {
                switch (message[0]) {
                case 0x00: card_.powerOff(); break;
                // Power-on and reset both mark a power-up whose ATR is still to be asked for; only
                // that next ATR request gets the power-up delay.
                case 0x01: card_.powerOn(); poweredUp_ = powering_ = true; break;
                case 0x02: card_.reset(); poweredUp_ = powering_ = true; break;
                case 0x04:
                    // A slow card: the reader waits for the ATR that ends its power-up.
                    if (powering_) std::this_thread::sleep_for(powerUpTime);
                    powering_ = false;
                    link_.send(card_.atr());
                    // The ATR after a power-up: pcscd has taken the card in.
                    if (poweredUp_) answerInsertWaiters("ok");
                    break;
                // Other one-byte codes get no answer; the trace still prints them.
                default: break;
                }
                if (trace_) std::cerr << "virtual-card: control " << int(message[0]) << "\n";
                continue;
            }
            // isUnblock looks only at the instruction byte 2C, the one TestCardModule's unblockPin
            // sends; the pull happens only while armed.
            if (pullOnUnblock_ && isUnblock(message)) {
                pullDuringCommand(message);
                return;  // whatever else came in is lost with the card
            }
            const Bytes answer = card_.process(message);
            if (trace_) {
                std::cerr << "virtual-card: > " << hexOrNone(message) << "\n"
                          << "virtual-card: < " << hexOrNone(answer) << "\n";
            }
            link_.send(answer);
        }
    }

    // Any APDU of at least four bytes with INS 2C counts, whatever its class or parameters.
    static bool isUnblock(const Bytes& apdu) { return apdu.size() >= 4 && apdu[1] == 0x2C; }

    // The card leaves the reader while an unblock command is on its way: before it carried
    // the command out, or after it did but before its answer went back. No answer comes.
    void pullDuringCommand(const Bytes& command) {
        // The pull is one-shot: it is disarmed first, so the next unblock is served normally.
        const PullMoment moment = *pullOnUnblock_;
        pullOnUnblock_.reset();
        // For "after", the card carries the command out and keeps its effect on its state, but the
        // answer is thrown away.
        if (moment == PullMoment::AfterCommand) (void)card_.process(command);
        if (trace_) {
            std::cerr << "virtual-card: pulled out during " << hexOrNone(command).substr(0, 8)
                      << (moment == PullMoment::AfterCommand ? " (carried out)\n" : "\n");
        }
        // From here on the steps match a "remove": the card powers off, pending inserts fail and
        // sending stops so the driver finds the card gone.
        inserted = false;
        reinsertAt_.reset();
        card_.powerOff();
        answerInsertWaiters("error removed again");
        link_.shutdownSending();
        removing_ = true;
        removeDeadline_ = Clock::now() + std::chrono::seconds(5);
    }

    // Builds the one "ok name=value ..." line that "state" answers with; bools print as 0 or 1.
    std::string stateLine() const {
        const vcard::CardState& s = card_.state();
        std::ostringstream out;
        const auto& challenge = card_.challenge();
        out << "ok inserted=" << inserted << " connected=" << link_.connected()
            << " muted=" << muted << " protocol=" << card_.protocol() << " pin=" << s.pin
            << " pin-tries=" << s.pinTries << " pin-max-tries=" << s.pinMaxTries
            << " admin-tries=" << s.adminTries << " admin-max-tries=" << s.adminMaxTries
            << " challenge="
            << (challenge ? helpdesk::toHex(challenge->data(), challenge->size()) : "none")
            << " poll-error=";
        if (card_.pollError()) {
            // The poll status word prints as two bytes, high byte first, so 0x6A83 shows as the
            // digits 6A83.
            const std::uint8_t sw[2] = {static_cast<std::uint8_t>(*card_.pollError() >> 8),
                                        static_cast<std::uint8_t>(*card_.pollError() & 0xFF)};
            out << helpdesk::toHex(sw, 2);
        } else {
            out << "none";
        }
        out << " get-response=" << card_.getResponseMode() << " commands=" << card_.commandCount()
            << " last-command=" << hexOrNone(card_.lastCommand())
            << " atr=" << hexOrNone(card_.atr()) << " remove-on-unblock="
            << (!pullOnUnblock_                                   ? "off"
                : *pullOnUnblock_ == PullMoment::BeforeCommand ? "before"
                                                               : "after");
        return out.str();
    }

    // Removal: the card stops sending, the driver's next presence poll finds it gone and
    // closes its side; only then does "remove" answer, so that a following "insert" is a
    // new insertion for pcscd and not a blink it may miss.
    void finishRemoval() {
        // Closing the link starts the minimum absence counted from outSince_ before any
        // reconnection.
        link_.disconnect();
        outSince_ = Clock::now();
        removing_ = false;
        // Every waiting "remove" client gets its ok now.
        for (const int client : removeWaiters_) control_->reply(client, "ok");
        removeWaiters_.clear();
    }

    void answerInsertWaiters(const std::string& answer) {
        for (const int client : insertWaiters_) control_->reply(client, answer);
        insertWaiters_.clear();
    }

    void checkWaiters() {
        const auto now = Clock::now();
        // Without a pcscd polling the slot nobody notices; the card is out all the same.
        if (removing_ && now >= removeDeadline_) finishRemoval();
        // Insert waiters get an error after 10 s; the card itself stays marked inserted.
        if (!insertWaiters_.empty() && now >= insertDeadline_) {
            answerInsertWaiters("error the reader did not power the card up within 10 s");
        }
    }

    // The answer to a control line, or nothing when it comes later (remove, insert).
    std::optional<std::string> command(int client, const std::string& line) {
        // Only the first three blank-separated words are read; anything after them is ignored and
        // missing words stay empty.
        std::istringstream in(line);
        std::string verb, argument, value;
        in >> verb >> argument >> value;
        if (verb == "state") return stateLine();
        if (verb == "help") return kControlHelp;
        if (verb == "remove") {
            inserted = false;
            reinsertAt_.reset();
            card_.powerOff();
            answerInsertWaiters("error removed again");
            // Nothing to wait for when the link is down, or when a mute card is not already being
            // removed: its link is dropped at once. outSince_ moves only when a connection really
            // ends.
            if (!link_.connected() || (muted && !removing_)) {
                if (link_.connected()) outSince_ = Clock::now();
                link_.disconnect();
                return "ok";
            }
            // A second "remove" during a removal only joins the waiters; the 5 s deadline does not
            // move.
            if (!removing_) {
                link_.shutdownSending();
                removing_ = true;
                removeDeadline_ = Clock::now() + std::chrono::seconds(5);
            }
            removeWaiters_.push_back(client);
            return std::nullopt;
        }
        if (verb == "insert") {
            // An insert during a removal completes the removal at once, answering the remove
            // waiters with ok.
            if (removing_) finishRemoval();
            inserted = true;
            reinsertAt_.reset();
            // In already, or mute (it will never answer the power-up): nothing to wait for.
            if (link_.connected() || muted) return "ok";
            // The answer comes when the driver asks for the ATR after a power-up, or as an error
            // after 10 s; a later insert moves the deadline for all waiters.
            insertWaiters_.push_back(client);
            insertDeadline_ = Clock::now() + std::chrono::seconds(10);
            return std::nullopt;
        }
        if (verb == "reinsert") {
            // The pause defaults to 1000 ms; at most six digits are taken, so up to 999999 ms fits
            // stoi.
            int ms = 1000;
            if (!argument.empty()) {
                if (argument.find_first_not_of("0123456789") != std::string::npos ||
                    argument.size() > 6) {
                    return "error reinsert takes a pause in milliseconds";
                }
                ms = std::stoi(argument);
            }
            if (removing_) finishRemoval();
            answerInsertWaiters("error removed again");
            inserted = false;
            // Unlike remove, reinsert does not wait for the driver. The minimum absence from
            // outSince_ still applies before the card reconnects, so a pause under 1000 ms after a
            // live connection is stretched to 1000 ms.
            if (link_.connected()) outSince_ = Clock::now();
            link_.disconnect();
            card_.powerOff();
            reinsertAt_ = Clock::now() + std::chrono::milliseconds(ms);
            return "ok";
        }
        if (verb == "mute" || verb == "unmute") {
            // Takes effect on the next turn, when run stops polling the reader, so the driver's
            // requests go unread.
            muted = verb == "mute";
            return "ok";
        }
        if (verb == "reset") {
            // Resets the card at once, without any request from the driver.
            card_.reset();
            return "ok";
        }
        if (verb == "poll-error") {
            if (argument == "off") {
                card_.setPollError(std::nullopt);
                return "ok";
            }
            std::uint16_t sw = 0;
            if (!parseStatusWord(argument, sw)) return "error poll-error takes SW (4 hex digits) or off";
            card_.setPollError(sw);
            return "ok";
        }
        if (verb == "get-response") {
            if (argument != "on" && argument != "off") return "error get-response takes on or off";
            card_.setGetResponseMode(argument == "on");
            return "ok";
        }
        if (verb == "remove-on-unblock") {
            if (argument == "off") {
                pullOnUnblock_.reset();
            } else if (argument == "before" || argument == "after") {
                pullOnUnblock_ = argument == "before" ? PullMoment::BeforeCommand
                                                      : PullMoment::AfterCommand;
            } else {
                return "error remove-on-unblock takes before, after or off";
            }
            return "ok";
        }
        if (verb == "set") {
            std::string error;
            // Edits the card's state in place with the same names and checks as the state file;
            // value is only the third word, so it cannot hold spaces.
            if (!vcard::setStateValue(card_.mutableState(), argument, value, error)) {
                return "error " + error;
            }
            return "ok";
        }
        if (verb == "exit") {
            // The loop ends after this turn's remaining commands and save, and run then returns 0.
            exitRequested_ = true;
            return "ok";
        }
        return "error unknown command \"" + verb + "\" (send help)";
    }

    // The side of carrying out the unblock on which the card is pulled out.
    enum class PullMoment { BeforeCommand, AfterCommand };

    vcard::VirtualCard card_;
    vcard::VpcdLink link_;
    std::string statePath_;
    bool trace_;
    bool exitRequested_ = false;
    std::optional<Clock::time_point> reinsertAt_;
    vcard::ControlServer* control_ = nullptr;
    // One second out of the reader is more than two 400 ms presence polls.
    static constexpr std::chrono::milliseconds kMinimumAbsence{1000};
    Clock::time_point outSince_;  // when the card last left the reader
    bool removing_ = false;
    Clock::time_point removeDeadline_;
    std::vector<int> removeWaiters_;
    bool poweredUp_ = false;  // since the last connection
    bool powering_ = false;   // powered up or reset, its ATR not yet asked for
    std::vector<int> insertWaiters_;
    Clock::time_point insertDeadline_;
    std::optional<PullMoment> pullOnUnblock_;  // armed for the next unblock command only
};

// Reads the whole file and strips only trailing line ends, so a key file ending in a newline still
// parses; when fopen fails, its errno is left for the caller's message.
bool readFile(const std::string& path, std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    char chunk[256];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
    std::fclose(file);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return true;
}

}  // namespace

// Parses the options into plain variables and a list of state overrides. It then builds the state
// from the defaults, the state file and the overrides, in that order, and saves it. Finally it
// runs the card until a signal arrives or a client sends "exit".
int main(int argc, char** argv) {
    std::string host = "127.0.0.1", statePath, controlPath;
    int port = 35963;
    int protocol = 1;
    bool trace = false, removed = false, mute = false, getResponse = false;
    int powerUpMs = 0;
    std::optional<std::uint16_t> pollError;
    // Values that go into the card's state, applied after the state file.
    std::vector<std::pair<std::string, std::string>> overrides;

    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Takes the next argument as this option's value; a missing value exits with status 2
        // right here.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "virtual-card: " << option << " needs a value\n" << kUsage;
                std::exit(2);
            }
            return argv[++i];
        };
        if (option == "--help" || option == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (option == "--reader") {
            const std::string n = value();
            if (n != "0" && n != "1") {
                std::cerr << "virtual-card: --reader takes 0 or 1\n";
                return 2;
            }
            // Slot N of vpcd is port 35963 + N, so "1" gives 35964.
            port = 35963 + (n == "1");
        } else if (option == "--port") {
            const std::string p = value();
            // Up to five digits so stoi cannot overflow; the port must then be 1..65535.
            if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(p) == 0 || std::stoi(p) > 65535) {
                std::cerr << "virtual-card: --port takes a TCP port\n";
                return 2;
            }
            port = std::stoi(p);
        } else if (option == "--host") {
            host = value();
        } else if (option == "--protocol") {
            const std::string p = value();
            if (p != "T0" && p != "T1" && p != "T=0" && p != "T=1") {
                std::cerr << "virtual-card: --protocol takes T0 or T1\n";
                return 2;
            }
            // Both spellings end in the protocol digit, so the last character decides.
            protocol = p.back() == '1' ? 1 : 0;
        } else if (option == "--atr") {
            overrides.emplace_back("atr", value());
        } else if (option == "--admin-key") {
            overrides.emplace_back("admin-key", value());
        } else if (option == "--admin-key-file") {
            const std::string path = value();
            std::string text;
            if (!readFile(path, text)) {
                std::cerr << "virtual-card: cannot read " << path << ": " << std::strerror(errno)
                          << "\n";
                return 2;
            }
            // The file's text goes through the same check as the value of --admin-key.
            overrides.emplace_back("admin-key", text);
        } else if (option == "--pin" || option == "--pin-tries" || option == "--pin-max-tries" ||
                   option == "--admin-tries" || option == "--admin-max-tries" ||
                   option == "--record") {
            // These option names equal the state names without the leading dashes, e.g.
            // --pin-tries becomes pin-tries.
            overrides.emplace_back(option.substr(2), value());
        } else if (option == "--blocked") {
            // Kept as an override like --pin-tries 0, so a later --pin-tries on the command line
            // wins.
            overrides.emplace_back("pin-tries", "0");
        } else if (option == "--state") {
            statePath = value();
        } else if (option == "--control") {
            controlPath = value();
        } else if (option == "--get-response") {
            getResponse = true;
        } else if (option == "--poll-error") {
            std::uint16_t sw = 0;
            if (!parseStatusWord(value(), sw)) {
                std::cerr << "virtual-card: --poll-error takes a status word (4 hex digits)\n";
                return 2;
            }
            pollError = sw;
        } else if (option == "--removed") {
            removed = true;
        } else if (option == "--mute") {
            mute = true;
        } else if (option == "--power-up-ms") {
            const std::string ms = value();
            if (ms.empty() || ms.size() > 5 || ms.find_first_not_of("0123456789") != std::string::npos) {
                std::cerr << "virtual-card: --power-up-ms takes milliseconds (0 to 99999)\n";
                return 2;
            }
            powerUpMs = std::stoi(ms);
        } else if (option == "--trace") {
            trace = true;
        } else {
            std::cerr << "virtual-card: unknown option " << option << "\n" << kUsage;
            return 2;
        }
    }

    vcard::CardState state;
    std::string error;
    struct stat info {};
    // A missing state file is no error: the card starts from defaults and the save below creates
    // the file.
    const bool haveStateFile = !statePath.empty() && ::stat(statePath.c_str(), &info) == 0;
    if (haveStateFile && !vcard::loadState(statePath, state, error)) {
        std::cerr << "virtual-card: " << error << "\n";
        return 2;
    }
    // Applied in command-line order after the file, so options win; the error names the state name
    // with dashes, e.g. --pin-tries even for --blocked.
    for (const auto& [name, text] : overrides) {
        if (!vcard::setStateValue(state, name, text, error)) {
            std::cerr << "virtual-card: --" << name << ": " << error << "\n";
            return 2;
        }
    }
    // An ATR from neither the file nor --atr falls back to the default for --protocol.
    if (state.atr.empty()) state.atr = vcard::defaultAtr(protocol);
    if (!state.adminKey) {
        std::cerr << "virtual-card: no administrator key: give --admin-key, --admin-key-file or "
                     "a state file that holds one\n";
        return 2;
    }
    // Saving before the run shows at startup whether the state file can be written, and stores the
    // applied overrides.
    if (!statePath.empty() && !vcard::saveState(statePath, state, error)) {
        std::cerr << "virtual-card: " << error << "\n";
        return 2;
    }

    // sa_flags stays 0, and a signal wakes poll with EINTR so run checks stopRequested next.
    // SIGPIPE is ignored, so a write to a closed connection returns an error instead of ending the
    // process.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    vcard::ControlServer control;
    // Without --control there is no control socket, and addPollDescriptors then adds nothing.
    if (!controlPath.empty() && !control.listen(controlPath, error)) {
        std::cerr << "virtual-card: " << error << "\n";
        return 2;
    }

    vcard::VirtualCard card(std::move(state));
    // These two modes live in the card, not in CardState, so they are not written to the state
    // file.
    card.setGetResponseMode(getResponse);
    card.setPollError(pollError);
    CardProcess process(std::move(card), host, port, statePath, trace);
    process.powerUpTime = std::chrono::milliseconds(powerUpMs);
    // With --removed the loop starts without connecting until an "insert" brings the card in.
    process.inserted = !removed;
    process.muted = mute;
    // An exception escaping run is printed and gives exit status 1.
    try {
        return process.run(control);
    } catch (const std::exception& e) {
        std::cerr << "virtual-card: " << e.what() << "\n";
        return 1;
    }
}
