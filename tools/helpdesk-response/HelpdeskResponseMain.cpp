// helpdesk-response: computes the response a help desk reads out for a card's challenge.
//
//   helpdesk-response [KEY] [AUDIT] CHALLENGE...    one response, for scripts
//   helpdesk-response [KEY] [AUDIT] --prompt        one call after another
//
// KEY is --key-uri URI (a key in a PKCS#11 token, which computes the response itself) or
// --key-file FILE (48 hexadecimal digits in a file that only its owner can read; "-" or no
// KEY at all: from standard input). The key is never taken from the command line, where
// every user of the machine can read it. AUDIT is --audit-log FILE and/or --audit-journal.

#include "HelpdeskResponse.h"
#include "HelpdeskResponseAudit.h"
#include "HelpdeskResponseJournal.h"
#include "HelpdeskResponseKeys.h"
#include "HelpdeskResponseSecrets.h"
#include "LibrarySearchPath.h"
#include "MemoryWipe.h"
#include "ProcessHardening.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kBadInput = 1;
constexpr int kUsage = 2;

const char kUsageText[] =
    "usage: helpdesk-response [--key-uri URI | --key-file FILE] [--audit-log FILE] [--audit-journal]\n"
    "                         CHALLENGE...\n"
    "       helpdesk-response [--key-uri URI | --key-file FILE] [--audit-log FILE] [--audit-journal]\n"
    "                         --prompt\n"
    "Prints the response to a card's challenge (16 hexadecimal digits, spaces allowed) as four\n"
    "groups of four digits. --prompt asks for one challenge after another until the end of\n"
    "input. The administrator key is in a PKCS#11 token named by URI, e.g.\n"
    "  pkcs11:token=helpdesk;object=admin-key;type=secret-key?module-path=/usr/lib/softhsm/libsofthsm2.so\n"
    "(the token PIN from pin-source=file:/path in the URI, or asked for on the terminal), or in\n"
    "FILE, which must be readable by its owner only (\"-\" or no key option: standard input).\n"
    "--audit-log appends a line per response to the operator's own log: time, operator,\n"
    "challenge and the key's identifier, never the response; --audit-journal sends the same\n"
    "record to the system journal. See helpdesk-response(1).\n";

struct Options {
    std::string keyFile;
    std::string keyUri;
    std::string auditLog;
    bool auditJournal = false;
    bool prompt = false;
    std::vector<std::string_view> challengeWords;
};

int fail(const std::string& message, int status = kBadInput) {
    std::cerr << "helpdesk-response: " << message << "\n";
    return status;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// True for an argument that is a whole administrator key: someone used the old form.
bool looksLikeKey(std::string_view argument) {
    std::size_t digits = 0;
    for (const char c : argument) {
        if (c == ' ' || c == '\t') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        ++digits;
    }
    return digits == 2 * helpdesk::kAdminKeyBytes;
}

// Reads the command line into `options`; gives -1 to go on, else the exit status.
int parseArguments(int argc, char** argv, Options& options) {
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        auto value = [&](std::string_view name, std::string& target) {
            if (argument == name) {
                if (i + 1 >= argc) return fail(std::string(name) + " needs a value", kUsage);
                target = argv[++i];
            } else {
                target = std::string(argument.substr(name.size() + 1));
            }
            return -1;
        };
        auto is = [&](std::string_view name) {
            return argument == name || (argument.starts_with(name) && argument.size() > name.size() &&
                                        argument[name.size()] == '=');
        };
        int status = -1;
        if (optionsEnd || argument.size() < 2 || argument[0] != '-') {
            options.challengeWords.push_back(argument);
        } else if (argument == "--") {
            optionsEnd = true;
        } else if (argument == "--help" || argument == "-h") {
            std::cout << kUsageText;
            return 0;
        } else if (argument == "--prompt") {
            options.prompt = true;
        } else if (argument == "--audit-journal") {
            options.auditJournal = true;
        } else if (is("--key-file")) {
            status = value("--key-file", options.keyFile);
        } else if (is("--key-uri")) {
            status = value("--key-uri", options.keyUri);
        } else if (is("--audit-log")) {
            status = value("--audit-log", options.auditLog);
        } else {
            // Only the option's name: what follows "=" may be a key.
            std::cerr << "helpdesk-response: unknown option " << argument.substr(0, argument.find('='))
                      << "\n"
                      << kUsageText;
            return kUsage;
        }
        if (status >= 0) return status;
    }
    for (const auto word : options.challengeWords) {
        if (looksLikeKey(word)) {
            return fail("the administrator key is never taken from the command line, where other "
                        "users can read it; give it with --key-file FILE, on standard input, or "
                        "keep it in a token (--key-uri)",
                        kUsage);
        }
    }
    if (!options.keyFile.empty() && !options.keyUri.empty()) {
        return fail("give the key either with --key-file or with --key-uri, not both", kUsage);
    }
    if (options.keyFile.empty() && options.keyUri.empty()) options.keyFile = "-";
    if (options.prompt) {
        if (!options.challengeWords.empty()) {
            return fail("--prompt reads the challenges from standard input; give none as arguments",
                        kUsage);
        }
        if (options.keyFile == "-") {
            return fail("--prompt reads the challenges from standard input, so the key cannot come "
                        "from there too: give --key-file FILE or --key-uri URI",
                        kUsage);
        }
    } else if (options.challengeWords.empty()) {
        std::cerr << kUsageText;
        return kUsage;
    }
    return -1;
}

std::unique_ptr<helpdesk::KeySource> openKey(const Options& options, std::string* error) {
    if (!options.keyUri.empty()) {
        const helpdesk::PinQuestion ask = [](std::string_view prompt, helpdesk::SecretText& pin,
                                             std::string* why) {
            std::string reason;
            if (helpdesk::readTerminalSecret(prompt, pin, &reason)) return true;
            *why = helpdesk::questionStoppedBy() != 0
                       ? "stopped at the question for the token's PIN"
                       : "the token needs its PIN and " + reason +
                             "; give pin-source=file:/path in the key URI";
            return false;
        };
        return helpdesk::openTokenKey(options.keyUri, ask, error);
    }
    auto key = helpdesk::readAdminKey(options.keyFile, error);
    if (!key) return nullptr;
    return helpdesk::makeFileKey(*key, options.keyFile, error);  // wipes *key
}

// Where each response is recorded: the operator's log file, the system journal, both or
// neither.
struct AuditTrail {
    helpdesk::AuditLog log;
    bool journal = false;

    bool record(const helpdesk::KeySource& key, const helpdesk::Block& challenge, std::string* error) {
        const auto entry = helpdesk::auditRecord(std::time(nullptr), challenge, key.description());
        if (log.isOpen() && !log.record(entry, error)) return false;
        return !journal || helpdesk::sendToJournal(entry, error);
    }
};

// Computes, records and prints one response, alone on its line so that it copies cleanly
// into a chat: `label` goes before it ("Response:\n").
bool respond(helpdesk::KeySource& key, AuditTrail& audit, const helpdesk::Block& challenge,
             std::string_view label, std::string* error) {
    auto response = key.encipher(challenge, error);
    if (!response) return false;
    // Recorded before it is shown: no response leaves without its record.
    if (!audit.record(key, challenge, error)) {
        platform::zeroMemory(response->data(), response->size());
        return false;
    }
    char line[64];
    std::memcpy(line, label.data(), label.size());
    helpdesk::formatGroupedInto(*response, line + label.size());
    platform::zeroMemory(response->data(), response->size());
    const std::size_t length = std::strlen(line);
    line[length] = '\n';
    const bool written = writeAll(STDOUT_FILENO, line, length + 1);
    const int writeError = errno;
    platform::zeroMemory(line, sizeof line);
    if (!written) *error = std::string("cannot write the response: ") + std::strerror(writeError);
    return written;
}

// INT, TERM and HUP while the prompt runs: the handler only notes the signal and wakes the
// loop through a pipe; the loop then ends and the token's session is closed as after the end
// of input (logout, session closed, module finalized) before the signal ends the process.
int wakePipe[2] = {-1, -1};
volatile std::sig_atomic_t endingSignal = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void noteEndingSignal(int signal) {
    const int saved = errno;
    if (endingSignal == 0) endingSignal = signal;
    const char byte = 1;
    if (::write(wakePipe[1], &byte, 1) < 0) {
        // The pipe is full: the loop has been woken already.
    }
    errno = saved;
}

bool catchEndingSignals(std::string* error) {
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("cannot set up the signal handling: ") + std::strerror(errno);
        return false;
    }
    struct sigaction action {};
    action.sa_handler = noteEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a waiting call returns
    for (const int signal : kEndingSignals) ::sigaction(signal, &action, nullptr);
    return true;
}

// Ends the process by the signal that stopped the prompt or a question on the terminal, now
// that everything is closed, so that whoever started it sees how it ended.
void endBySignal() {
    const int signal = endingSignal != 0 ? static_cast<int>(endingSignal)
                                         : helpdesk::questionStoppedBy();
    if (signal == 0) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
}

// Standard input, one line at a time, read with read(2) and poll(2) so that a signal noted
// by noteEndingSignal ends the wait at once.
class LineInput {
public:
    // False at the end of input, after a read error, or when an ending signal came.
    bool next(std::string& line) {
        for (;;) {
            if (endingSignal != 0) return false;
            if (const auto end = pending_.find('\n'); end != std::string::npos) {
                line.assign(pending_, 0, end);
                pending_.erase(0, end + 1);
                return true;
            }
            if (ended_) {
                if (pending_.empty()) return false;
                line.swap(pending_);  // the last line, without a line end
                pending_.clear();
                return true;
            }
            pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                ended_ = true;
                continue;
            }
            if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char chunk[4096];
            const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                ended_ = true;
                continue;
            }
            pending_.append(chunk, static_cast<std::size_t>(got));
        }
    }

private:
    std::string pending_;
    bool ended_ = false;
};

int promptLoop(helpdesk::KeySource& key, AuditTrail& audit) {
    const bool interactive = ::isatty(STDIN_FILENO) != 0;
    bool allGiven = true;
    std::string line;
    LineInput input;
    for (;;) {
        if (interactive) std::cout << "Challenge: " << std::flush;
        if (!input.next(line)) break;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        std::string error;
        const auto challenge = helpdesk::parseChallenge(line, &error);
        if (!challenge ||
            !respond(key, audit, *challenge, interactive ? "Response:\n" : "", &error)) {
            std::cerr << "helpdesk-response: " << error << "\n";
            allGiven = false;
        }
    }
    if (interactive) std::cout << "\n";
    return allGiven ? 0 : kBadInput;
}

int run(const Options& options) {
    std::string error;
    helpdesk::Block challenge{};
    if (!options.prompt) {
        std::string text;
        for (const auto word : options.challengeWords) text += word;
        auto parsed = helpdesk::parseChallenge(text, &error);
        if (!parsed) return fail("the challenge is not valid: " + error);
        challenge = *parsed;
    }
    AuditTrail audit;
    if (!options.auditLog.empty() && !audit.log.open(options.auditLog, &error)) return fail(error);
    if (options.auditJournal && !helpdesk::journalReachable(&error)) return fail(error);
    audit.journal = options.auditJournal;
    // From here on a signal ends the prompt cleanly, also while the token is being opened.
    if (options.prompt && !catchEndingSignals(&error)) return fail(error);
    const auto key = openKey(options, &error);
    if (!key) return fail(error);

    if (options.prompt) return promptLoop(*key, audit);
    if (!respond(*key, audit, challenge, "", &error)) return fail(error);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The key (or a token PIN) is in this process's memory: keep it out of core dumps and
    // same-user debuggers.
    platform::hardenProcess();
    // Before the PKCS#11 module (and whatever it needs) is loaded: no library from the
    // working directory through an empty or relative search path entry.
    platform::keepCurrentDirectoryOutOfLibrarySearch(argv);
    // A pasted challenge is read in the terminal's encoding (its no-break spaces, full-width
    // digits).
    std::setlocale(LC_CTYPE, "");

    Options options;
    if (const int status = parseArguments(argc, argv, options); status >= 0) return status;
    const int status = run(options);  // the token's session and module are closed on return
    endBySignal();
    return status;
}
