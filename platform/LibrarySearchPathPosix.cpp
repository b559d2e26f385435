#include "LibrarySearchPath.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

struct SearchPathVariable {
    const char* name;
    const char* separators;  // "" : the value is a single path
    // Read by the dynamic loader when the process starts (the last copy counts) rather than
    // later with getenv (the first copy counts).
    bool readByLoader;
};

constexpr SearchPathVariable kSearchPathVariables[] = {
    {"LD_LIBRARY_PATH", ":", true},
    {"LD_PRELOAD", ": ", true},
    {"QT_PLUGIN_PATH", ":", false},
    {"QT_QPA_PLATFORM_PLUGIN_PATH", "", false},
};

// Every value of `name` in the environment, in order.
std::vector<const char*> valuesOf(const char* name) {
    std::vector<const char*> values;
    const std::size_t length = std::strlen(name);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') {
            values.push_back(*entry + length + 1);
        }
    }
    return values;
}

[[noreturn]] void giveUp(const char* what) {
    std::fprintf(stderr, "oskerin: cannot remove the relative library paths (%s): %s\n", what,
                 std::strerror(errno));
    std::_Exit(1);
}

}  // namespace

std::string absoluteEntriesOnly(const std::string& list, const char* separators) {
    std::string result;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = list.find_first_of(separators, start);
        const std::size_t stop = end == std::string::npos ? list.size() : end;
        const std::string entry = list.substr(start, stop - start);
        if (!entry.empty() && entry.front() == '/') {
            if (!result.empty()) {
                result += ':';
            }
            result += entry;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return result;
}

void keepCurrentDirectoryOutOfLibrarySearch(char** argv) {
    bool restart = false;
    for (const SearchPathVariable& variable : kSearchPathVariables) {
        const std::vector<const char*> values = valuesOf(variable.name);
        if (values.empty()) {
            continue;
        }
        const std::string counted = variable.readByLoader ? values.back() : values.front();
        const std::string cleaned = absoluteEntriesOnly(counted, variable.separators);
        if (variable.readByLoader && cleaned != counted) {
            restart = true;  // the loader has already taken the entries we drop
        }
        if (values.size() == 1 && cleaned == counted) {
            continue;
        }
        // Every copy goes (unsetenv may take only the first one at a time), then one clean
        // copy comes back.
        while (std::getenv(variable.name) != nullptr) {
            if (::unsetenv(variable.name) != 0) {
                giveUp(variable.name);
            }
        }
        if (!cleaned.empty() && ::setenv(variable.name, cleaned.c_str(), 1) != 0) {
            giveUp(variable.name);
        }
    }
    if (!restart) {
        return;
    }
    // Our own executable by the kernel's link, so that no search of PATH is involved.
    ::execv("/proc/self/exe", argv);
    giveUp("restart");
}

}  // namespace platform
