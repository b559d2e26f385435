// virtual-card-ctl: sends one control command to a virtual card and prints the answer.
//
//   virtual-card-ctl [--slot N | --socket PATH] COMMAND [ARGS...]
//
// Under the rig the card of slot 0 is the default. Exit status 0 when the card answered
// "ok", 1 when it refused or could not be reached, 2 for usage.

#include "VirtualCardControl.h"

#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    int next = 1;
    std::string socket;
    int slot = 0;
    if (argc >= 3 && std::strcmp(argv[1], "--socket") == 0) {
        socket = argv[2];
        next = 3;
    } else if (argc >= 3 && std::strcmp(argv[1], "--slot") == 0) {
        if (std::strcmp(argv[2], "0") != 0 && std::strcmp(argv[2], "1") != 0) {
            std::cerr << "virtual-card-ctl: --slot takes 0 or 1\n";
            return 2;
        }
        slot = argv[2][0] - '0';
        next = 3;
    }
    if (next >= argc) {
        std::cerr << "usage: virtual-card-ctl [--slot N | --socket PATH] COMMAND [ARGS...]\n"
                     "       (send \"help\" for the card's commands)\n";
        return 2;
    }
    std::string line;
    for (int i = next; i < argc; ++i) {
        if (!line.empty()) line += ' ';
        line += argv[i];
    }
    try {
        const rig::VirtualCardControl card =
            socket.empty() ? rig::VirtualCardControl::forSlot(slot) : rig::VirtualCardControl(socket);
        const std::string answer = card.command(line);
        if (!answer.empty()) std::cout << answer << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "virtual-card-ctl: " << e.what() << "\n";
        return 1;
    }
}
