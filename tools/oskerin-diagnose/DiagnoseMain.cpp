// oskerin-diagnose: walks Oskerin's start-up read-only and says, step by step, what works,
// what the holder would be told where it does not, and what to do. It never asks the card
// for a challenge, and it leaves a card that a running Oskerin or another program holds
// alone.
//
// Exit status: 0 every step passed; 1 a step failed or was not tried; 2 usage.

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "DiagnosisReport.h"
#include "LibrarySearchPath.h"
#include "ReportWriter.h"
#include "StartupWalk.h"

namespace {

constexpr int kUsage = 2;

void usage(std::ostream& out) {
    out << "Usage: oskerin-diagnose [--json] [--card-time-limit SECONDS]\n"
           "Walks Oskerin's start-up without asking the card for a challenge and prints one\n"
           "line per step: ok, failed (with the message the card holder would see and what\n"
           "to do), skipped, or stopped (a running Oskerin or another program holds the\n"
           "card). --json prints one JSON object instead. --card-time-limit: how long the\n"
           "steps on the card may take before they are given up (1 to 600, default 20).\n"
           "Exit status: 0 all well, 1 a step failed or was not tried, 2 usage.\n";
}

}  // namespace

int main(int argc, char** argv) {
    // The messages' texts in the locale's encoding, as the tool shows them.
    std::setlocale(LC_ALL, "");
    // The card module is loaded by its full path; nothing is looked for in the current
    // directory, as in the tool.
    platform::keepCurrentDirectoryOutOfLibrarySearch(argv);

    bool json = false;
    auto limit = StartupWalk::kCardStepsLimit;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (std::strcmp(argv[i], "--card-time-limit") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long seconds = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || seconds < 1 || seconds > 600) {
                std::cerr << "oskerin-diagnose: --card-time-limit takes 1 to 600 seconds\n";
                return kUsage;
            }
            limit = std::chrono::seconds(seconds);
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(std::cout);
            return 0;
        } else {
            std::cerr << "oskerin-diagnose: unknown argument \"" << argv[i] << "\"\n";
            usage(std::cerr);
            return kUsage;
        }
    }

    DiagnosisReport report;
    StartupWalk(report, limit).run();
    if (json) {
        writeJsonReport(std::cout, report);
    } else {
        writeTextReport(std::cout, report);
    }
    std::cout.flush();
    const int status = std::cout ? report.exitStatus() : 1;
    // A worker still waiting on the card is not waited for: the process ends at once, and
    // the service lets go of its connection.
    if (report.unfinished()) std::_Exit(status);
    return status;
}
