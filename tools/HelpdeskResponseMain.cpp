// helpdesk-response: computes the response a help desk reads out for a card's challenge.
//
//   helpdesk-response [KEY] [--audit-log FILE] CHALLENGE...    one response, for scripts
//   helpdesk-response [KEY] [--audit-log FILE] --prompt        one call after another
//
// KEY is --key-uri URI (a key in a PKCS#11 token, which computes the response itself) or
// --key-file FILE (48 hexadecimal digits in a file that only its owner can read; "-" or no
// KEY at all: from standard input). The key is never taken from the command line, where
// every user of the machine can read it.

#include "ChallengeText.h"
#include "HelpdeskResponse.h"
#include "HelpdeskResponseAudit.h"
#include "HelpdeskResponseKeys.h"
#include "HelpdeskResponseSecrets.h"
#include "ProcessHardening.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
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
    "usage: helpdesk-response [--key-uri URI | --key-file FILE] [--audit-log FILE] CHALLENGE...\n"
    "       helpdesk-response [--key-uri URI | --key-file FILE] [--audit-log FILE] --prompt\n"
    "Prints the response to a card's challenge (16 hexadecimal digits, spaces allowed) as four\n"
    "groups of four digits. --prompt asks for one challenge after another until the end of\n"
    "input. The administrator key is in a PKCS#11 token named by URI, e.g.\n"
    "  pkcs11:token=helpdesk;object=admin-key;type=secret-key?module-path=/usr/lib/softhsm/libsofthsm2.so\n"
    "(the token PIN from pin-source=file:/path in the URI, or asked for on the terminal), or in\n"
    "FILE, which must be readable by its owner only (\"-\" or no key option: standard input).\n"
    "--audit-log appends a line per response: time, operator, challenge and the key's\n"
    "identifier, never the response. See helpdesk-response(1).\n";

struct Options {
    std::string keyFile;
    std::string keyUri;
    std::string auditLog;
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
            *why = "the token needs its PIN and " + reason +
                   "; give pin-source=file:/path in the key URI";
            return false;
        };
        return helpdesk::openTokenKey(options.keyUri, ask, error);
    }
    auto key = helpdesk::readAdminKey(options.keyFile, error);
    if (!key) return nullptr;
    const std::string where =
        options.keyFile == "-" ? std::string("key=stdin") : "key-file=" + helpdesk::logSafe(options.keyFile);
    return helpdesk::makeFileKey(*key, where, error);  // wipes *key
}

// Computes, records and prints one response. `label` goes before it ("Response: ").
bool respond(helpdesk::KeySource& key, helpdesk::AuditLog& audit, const helpdesk::Block& challenge,
             std::string_view label, std::string* error) {
    auto response = key.encipher(challenge, error);
    if (!response) return false;
    // Recorded before it is shown: no response leaves without its line in the log.
    if (audit.isOpen() && !audit.record(challenge, key.identifier(), error)) {
        helpdesk::wipe(response->data(), response->size());
        return false;
    }
    char line[64];
    std::memcpy(line, label.data(), label.size());
    helpdesk::formatGroupedInto(*response, line + label.size());
    helpdesk::wipe(response->data(), response->size());
    const std::size_t length = std::strlen(line);
    line[length] = '\n';
    const bool written = writeAll(STDOUT_FILENO, line, length + 1);
    const int writeError = errno;
    helpdesk::wipe(line, sizeof line);
    if (!written) *error = std::string("cannot write the response: ") + std::strerror(writeError);
    return written;
}

// The challenge as the card holder reads it out: the same rule the unblock dialog applies to
// the response (spaces anywhere, either case), with a plain word on what is wrong.
bool readSpokenChallenge(const std::string& text, helpdesk::Block& challenge, std::string* error) {
    char area[kResponseTextArea] = {};
    if (text.size() >= sizeof area) {
        *error = "that is far too long for a challenge (16 hexadecimal digits)";
        return false;
    }
    std::memcpy(area, text.data(), text.size());
    if (parseResponseText(area, challenge.data())) return true;
    // parseResponseText has deleted the spaces: say what is left wrong.
    for (const char* c = area; *c != '\0'; ++c) {
        if (!std::isxdigit(static_cast<unsigned char>(*c))) {
            *error = std::string("\"") + *c +
                     "\" is not a hexadecimal digit; a challenge has only 0-9 and A-F";
            return false;
        }
    }
    const std::size_t digits = std::strlen(area);
    *error = "that is " + std::to_string(digits) + " digits; a challenge has 16 (four groups of " +
             "four), " + (digits < 16 ? "a group is missing or short" : "there is a group too many");
    return false;
}

int promptLoop(helpdesk::KeySource& key, helpdesk::AuditLog& audit) {
    const bool interactive = ::isatty(STDIN_FILENO) != 0;
    bool allGiven = true;
    std::string line;
    for (;;) {
        if (interactive) std::cout << "Challenge: " << std::flush;
        if (!std::getline(std::cin, line)) break;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        helpdesk::Block challenge{};
        std::string error;
        if (!readSpokenChallenge(line, challenge, &error) ||
            !respond(key, audit, challenge, interactive ? "Response:  " : "", &error)) {
            std::cerr << "helpdesk-response: " << error << "\n";
            allGiven = false;
        }
    }
    if (interactive) std::cout << "\n";
    return allGiven ? 0 : kBadInput;
}

}  // namespace

int main(int argc, char** argv) {
    // The key (or a token PIN) is in this process's memory: keep it out of core dumps and
    // same-user debuggers.
    hardenProcess();

    Options options;
    if (const int status = parseArguments(argc, argv, options); status >= 0) return status;

    std::string error;
    helpdesk::Block challenge{};
    if (!options.prompt) {
        std::string text;
        for (const auto word : options.challengeWords) text += word;
        auto parsed = helpdesk::parseChallenge(text, &error);
        if (!parsed) return fail("the challenge is not valid: " + error);
        challenge = *parsed;
    }
    helpdesk::AuditLog audit;
    if (!options.auditLog.empty() && !audit.open(options.auditLog, &error)) return fail(error);
    const auto key = openKey(options, &error);
    if (!key) return fail(error);

    if (options.prompt) return promptLoop(*key, audit);
    if (!respond(*key, audit, challenge, "", &error)) return fail(error);
    return 0;
}
