// helpdesk-response: prints the response a help desk reads out for a card's challenge.
//
//   helpdesk-response [--key-file FILE] CHALLENGE...
//
// The card's 24-byte administrator key (48 hexadecimal digits) comes from FILE, which only
// its owner may read, or from standard input (FILE "-", or no --key-file at all); never from
// the command line, where every user of the machine can read it. CHALLENGE is the challenge
// as the unblock dialog shows it ("0123 4567 89AB CDEF", one argument or several).

#include "HelpdeskResponse.h"
#include "HelpdeskResponseSecrets.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kBadInput = 1;
constexpr int kUsage = 2;

const char kUsageText[] =
    "usage: helpdesk-response [--key-file FILE] CHALLENGE...\n"
    "Prints the response to CHALLENGE (16 hexadecimal digits, spaces allowed) as four groups\n"
    "of four digits. The administrator key (48 hexadecimal digits) is read from FILE, which\n"
    "must be readable by its owner only, or from standard input (FILE \"-\", or no\n"
    "--key-file); it is never taken from the command line.\n";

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

int fail(const std::string& message, int status = kBadInput) {
    std::cerr << "helpdesk-response: " << message << "\n";
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // The key is in this process's memory: keep it out of core dumps and same-user debuggers.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    std::string keyFile = "-";
    std::vector<std::string_view> challengeWords;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (options && (argument == "--help" || argument == "-h")) {
            std::cout << kUsageText;
            return 0;
        }
        if (options && argument == "--") {
            options = false;
        } else if (options && argument == "--key-file") {
            if (i + 1 >= argc) return fail("--key-file needs a file name", kUsage);
            keyFile = argv[++i];
        } else if (options && argument.starts_with("--key-file=")) {
            keyFile = std::string(argument.substr(11));
        } else if (options && argument.size() > 1 && argument[0] == '-') {
            // Only the option's name: what follows "=" may be a key.
            std::cerr << "helpdesk-response: unknown option "
                      << argument.substr(0, argument.find('=')) << "\n"
                      << kUsageText;
            return kUsage;
        } else {
            challengeWords.push_back(argument);
        }
    }
    for (const auto word : challengeWords) {
        if (looksLikeKey(word)) {
            return fail("the administrator key is never taken from the command line, where "
                        "other users can read it; give it with --key-file FILE or on standard "
                        "input",
                        kUsage);
        }
    }
    if (challengeWords.empty()) {
        std::cerr << kUsageText;
        return kUsage;
    }

    std::string challengeText;
    for (const auto word : challengeWords) challengeText += word;
    std::string error;
    const auto challenge = helpdesk::parseChallenge(challengeText, &error);
    if (!challenge) return fail("the challenge is not valid: " + error);

    auto key = helpdesk::readAdminKey(keyFile, &error);
    if (!key) return fail(error);
    auto response = helpdesk::computeResponse(*key, *challenge);
    helpdesk::wipe(key->data(), key->size());
    if (!response) return fail("the cipher library failed");

    char line[21];
    helpdesk::formatGroupedInto(*response, line);
    helpdesk::wipe(response->data(), response->size());
    const std::size_t length = std::strlen(line);
    line[length] = '\n';
    const bool written = writeAll(STDOUT_FILENO, line, length + 1);
    const int writeError = errno;
    helpdesk::wipe(line, sizeof line);
    return written ? 0 : fail(std::string("cannot write the response: ") + std::strerror(writeError));
}
