#include "LibrarySearchPath.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "FilePath.h"

extern char** environ;

namespace platform {
namespace {

// Which copies of a variable that appears more than once its reader takes.
enum class CopiesRead {
    First,  // getenv (Qt, when it starts)
    Last,   // the dynamic loader for LD_LIBRARY_PATH and LD_PRELOAD
    All,    // the dynamic loader for LD_AUDIT: the entries of every copy
};

struct SearchPathVariable {
    const char* name;
    // The characters that separate entries, as the reader splits them; "" : the value is a
    // single path.
    const char* separators;
    CopiesRead copies;
    // Read by the dynamic loader when the process starts, before main: entries it has taken
    // cannot be withdrawn by cleaning the environment alone.
    bool readByLoader;
};

// The separators are glibc's: ":;" for the library path, " :" for preloads, ':' for audit
// modules.
constexpr SearchPathVariable kSearchPathVariables[] = {
    {"LD_LIBRARY_PATH", ":;", CopiesRead::Last, true},
    {"LD_PRELOAD", ": ", CopiesRead::Last, true},
    {"LD_AUDIT", ":", CopiesRead::All, true},
    {"QT_PLUGIN_PATH", ":", CopiesRead::First, false},
    {"QT_QPA_PLATFORM_PLUGIN_PATH", "", CopiesRead::First, false},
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

// The entries of `list` as the reader splits it, empty ones included.
std::vector<std::string> entriesOf(const std::string& list, const char* separators) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = list.find_first_of(separators, start);
        entries.push_back(list.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            return entries;
        }
        start = end + 1;
    }
}

[[noreturn]] void giveUp(const char* what) {
    std::fprintf(stderr, "oskerin: cannot remove the relative library paths (%s): %s\n", what,
                 std::strerror(errno));
    std::_Exit(1);
}

}  // namespace

std::string absoluteEntriesOnly(const std::string& list, const char* separators) {
    std::string result;
    for (const std::string& entry : entriesOf(list, separators)) {
        if (isAbsolutePath(entry)) {
            result += result.empty() ? entry : ":" + entry;
        }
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
        // What the reader takes, and whether it holds entries that go.
        std::string cleaned;
        bool dropsEntries = false;
        const auto take = [&](const char* value) {
            for (const std::string& entry : entriesOf(value, variable.separators)) {
                if (!isAbsolutePath(entry)) {
                    dropsEntries = true;
                } else {
                    cleaned += cleaned.empty() ? entry : ":" + entry;
                }
            }
        };
        switch (variable.copies) {
        case CopiesRead::First:
            take(values.front());
            break;
        case CopiesRead::Last:
            take(values.back());
            break;
        case CopiesRead::All:
            for (const char* value : values) {
                take(value);
            }
            break;
        }
        if (variable.readByLoader && dropsEntries) {
            restart = true;  // the loader has already taken the entries we drop
        }
        if (values.size() == 1 && !dropsEntries) {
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
