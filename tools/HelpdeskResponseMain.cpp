// helpdesk-response: prints the response a help desk reads out for a card's challenge.
//
//   helpdesk-response KEY CHALLENGE...
//   helpdesk-response --key-file FILE CHALLENGE...     (FILE "-" reads the key from stdin)
//
// KEY is the card's 24-byte administrator key as 48 hexadecimal digits; CHALLENGE is the
// challenge as the unblock dialog shows it ("0123 4567 89AB CDEF", one argument or several).
// A key given on the command line is visible to other users of the machine; --key-file
// keeps it out of the process list.

#include "HelpdeskResponse.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

constexpr int kBadInput = 1;
constexpr int kUsage = 2;

void printUsage(std::ostream& out) {
    out << "usage: helpdesk-response KEY CHALLENGE...\n"
           "       helpdesk-response --key-file FILE CHALLENGE...\n"
           "Prints the response to CHALLENGE (16 hexadecimal digits, spaces allowed) for the\n"
           "administrator KEY (48 hexadecimal digits) as four groups of four digits.\n"
           "--key-file reads the key from FILE (\"-\" for standard input).\n";
}

bool readKeyFile(const std::string& name, std::string& text) {
    std::stringstream content;
    if (name == "-") {
        content << std::cin.rdbuf();
    } else {
        std::ifstream file(name, std::ios::binary);
        if (!file) return false;
        content << file.rdbuf();
    }
    text = content.str();
    // Line ends around the digits are not part of the key.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        printUsage(std::cout);
        return 0;
    }
    int next = 1;
    std::string keyText;
    if (argc >= 2 && std::strcmp(argv[1], "--key-file") == 0) {
        if (argc < 3) {
            printUsage(std::cerr);
            return kUsage;
        }
        if (!readKeyFile(argv[2], keyText)) {
            std::cerr << "helpdesk-response: cannot read the key file " << argv[2] << ": "
                      << std::strerror(errno) << "\n";
            return kBadInput;
        }
        next = 3;
    } else if (argc >= 2) {
        keyText = argv[1];
        next = 2;
    }
    if (next >= argc) {
        printUsage(std::cerr);
        helpdesk::wipe(keyText.data(), keyText.size());
        return kUsage;
    }

    std::string challengeText;
    for (int i = next; i < argc; ++i) challengeText += argv[i];

    std::string error;
    auto key = helpdesk::parseAdminKey(keyText, &error);
    helpdesk::wipe(keyText.data(), keyText.size());
    if (!key) {
        std::cerr << "helpdesk-response: the administrator key is not valid: " << error
                  << " (48 hexadecimal digits expected)\n";
        return kBadInput;
    }
    const auto challenge = helpdesk::parseChallenge(challengeText, &error);
    if (!challenge) {
        helpdesk::wipe(key->data(), key->size());
        std::cerr << "helpdesk-response: the challenge is not valid: " << error
                  << " (16 hexadecimal digits expected)\n";
        return kBadInput;
    }
    auto response = helpdesk::computeResponse(*key, *challenge);
    helpdesk::wipe(key->data(), key->size());
    if (!response) {
        std::cerr << "helpdesk-response: the cipher library failed\n";
        return kBadInput;
    }
    std::cout << helpdesk::formatGrouped(*response) << std::endl;
    helpdesk::wipe(response->data(), response->size());
    return std::cout ? 0 : kBadInput;
}
