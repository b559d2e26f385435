// The search paths for libraries and Qt plugins keep no entry relative to the current
// directory, and no variable is left twice in the environment.

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "LibrarySearchPath.h"

namespace {

// One input to absoluteEntriesOnly: the list, the characters that split it, and the expected
// result, whose kept entries are joined by ':' whatever separator split them. With no separators
// the whole value is one entry, so "/opt/qt:6/plugins" stays whole and "platforms" goes.
struct ListCase {
    const char* list;
    const char* separators;
    const char* expected;
};

class AbsoluteEntries : public ::testing::TestWithParam<ListCase> {};

// The whole returned string is compared, so both the entries kept and the separator they are
// joined with are checked.
TEST_P(AbsoluteEntries, DropsEmptyAndRelativeEntries) {
    const ListCase& c = GetParam();
    EXPECT_EQ(platform::absoluteEntriesOnly(c.list, c.separators), c.expected);
}

// "$ORIGIN/x" is dropped like "." and "lib": only entries that start with '/' survive. In the ": "
// cases a space splits entries, while with ":" alone "/opt/my audit.so" stays one path.
INSTANTIATE_TEST_SUITE_P(
    Lists, AbsoluteEntries,
    ::testing::Values(ListCase{"/usr/lib:/opt/lib", ":", "/usr/lib:/opt/lib"},
                      ListCase{"", ":", ""},
                      ListCase{":", ":", ""},                        // two empty entries
                      ListCase{":/usr/lib", ":", "/usr/lib"},        // leading empty entry
                      ListCase{"/usr/lib:", ":", "/usr/lib"},        // trailing empty entry
                      ListCase{"/a::/b", ":", "/a:/b"},              // empty entry inside
                      ListCase{".:lib:/b:$ORIGIN/x", ":", "/b"},     // relative entries
                      // The loader splits the library path on ';' too.
                      ListCase{"/usr/lib;lib;/opt/lib;", ":;", "/usr/lib:/opt/lib"},
                      ListCase{"/usr/lib;.:/b", ":;", "/usr/lib:/b"},
                      ListCase{"/x/a.so b.so /y/c.so", ": ", "/x/a.so:/y/c.so"},
                      // Audit modules: ':' alone, a space belongs to the path.
                      ListCase{"/opt/my audit.so:audit.so", ":", "/opt/my audit.so"},
                      ListCase{"libevil.so", ": ", ""},
                      ListCase{"/opt/qt:6/plugins", "", "/opt/qt:6/plugins"},  // one path
                      ListCase{"platforms", "", ""}));

// Runs the helper with exactly `environment` (repeated names included, which no shell
// builds) and returns the lines it prints, sorted: the guarded variables as the program sees
// them after the guard, and whether it started itself again.
std::vector<std::string> runHelper(std::vector<std::string> environment) {
    // Sanitizer settings of the test run pass on to the helper.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            environment.push_back(std::string(name) + "=" + value);
        }
    }
    // envp points into the strings of `environment`, which stays alive and unchanged until execve
    // has run; the null pointer ends the list for execve.
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    // The macro must expand to a string literal; it is copied into a writable array because argv
    // holds non-const char pointers.
    char path[] = OSKERIN_SEARCH_PATH_HELPER;
    char* argv[] = {path, nullptr};

    int pipeFds[2];
    // A failed pipe gives a line no expected list contains, so the test fails with the reason
    // shown.
    if (::pipe(pipeFds) != 0) {
        return {"pipe failed"};
    }
    const pid_t child = ::fork();
    // In the child, standard output becomes the write end. If execve returns, _exit(127) ends the
    // child without running the copied test process's exit handlers or flushing its stdio buffers.
    if (child == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execve(path, argv, envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // read sees end of file only because the parent closed its own copy of the write end above;
    // with it open the loop would never end.
    std::string output;
    char buffer[256];
    ssize_t n = 0;
    // The loop stops at end of file (0) or on an error (-1), keeping whatever was read before.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    // Waiting only after reading matters: a helper that fills the pipe would block on its write
    // while the parent blocked in waitpid.
    int status = 0;
    ::waitpid(child, &status, 0);

    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    // An abnormal end adds one line with the raw status from waitpid, not the exit code, so any
    // such run mismatches every expected list.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        lines.push_back("exit status " + std::to_string(status));
    }
    // Sorting makes the comparison blind to the order the helper printed entries in, while
    // repeated copies still show as repeated lines.
    std::sort(lines.begin(), lines.end());
    return lines;
}

struct EnvironmentCase {
    const char* what;
    std::vector<std::string> environment;
    std::vector<std::string> expected;  // besides "restarted=N"
    // Whether the guard is expected to start the helper again; the test turns it into the
    // "restarted=1" or "restarted=0" line.
    bool restarts;
};

class Guard : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(Guard, LeavesOneCleanCopyOfEachVariable) {
    const EnvironmentCase& c = GetParam();
    std::vector<std::string> expected = c.expected;
    // The restart line is added and the list sorted the same way runHelper sorts, so the vectors
    // compare element by element.
    expected.push_back(c.restarts ? "restarted=1" : "restarted=0");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(runHelper(c.environment), expected) << c.what;
}

// For LD_LIBRARY_PATH and LD_PRELOAD the last copy decides and a relative or empty entry causes a
// restart. LD_AUDIT copies are merged into one, joined by ':'. Qt paths are cleaned in place
// without a restart: the first copy counts, and one emptied by cleaning takes every copy with it.
// A value with nothing to drop, like "/a;/b", is kept exactly as written.
INSTANTIATE_TEST_SUITE_P(
    Environments, Guard,
    ::testing::Values(
        EnvironmentCase{"clean: nothing changes",
                        {"KEEP=1", "LD_LIBRARY_PATH=/usr/local/lib", "QT_PLUGIN_PATH=/opt/p"},
                        {"KEEP=1", "LD_LIBRARY_PATH=/usr/local/lib", "QT_PLUGIN_PATH=/opt/p"},
                        false},
        EnvironmentCase{"relative and empty loader entries: restart without them",
                        {"KEEP=1", "LD_LIBRARY_PATH=:lib:/usr/local/lib",
                         "LD_PRELOAD=libplanted.so"},
                        {"KEEP=1", "LD_LIBRARY_PATH=/usr/local/lib"},
                        true},
        EnvironmentCase{"only empty entries: the variable goes",
                        {"LD_LIBRARY_PATH=::"}, {}, true},
        // The loader took the last copy, getenv would have seen the first.
        EnvironmentCase{"repeated, the last one relative",
                        {"LD_LIBRARY_PATH=/first/lib", "KEEP=1", "LD_LIBRARY_PATH=:/last/lib"},
                        {"KEEP=1", "LD_LIBRARY_PATH=/last/lib"},
                        true},
        EnvironmentCase{"repeated, the first one relative: the loader's copy was clean",
                        {"LD_LIBRARY_PATH=lib:/first/lib", "LD_LIBRARY_PATH=/last/lib"},
                        {"LD_LIBRARY_PATH=/last/lib"},
                        false},
        EnvironmentCase{"repeated preload, the last one relative",
                        {"LD_PRELOAD=/ok/a.so", "LD_PRELOAD=b.so"}, {}, true},
        EnvironmentCase{"a relative entry after ';' in the library path",
                        {"LD_LIBRARY_PATH=/usr/local/lib;lib"},
                        {"LD_LIBRARY_PATH=/usr/local/lib"},
                        true},
        EnvironmentCase{"';' between absolute entries only: nothing changes",
                        {"LD_LIBRARY_PATH=/a;/b"}, {"LD_LIBRARY_PATH=/a;/b"}, false},
        EnvironmentCase{"relative audit module: restart without it",
                        {"LD_AUDIT=libaudit.so:/opt/audit.so"}, {"LD_AUDIT=/opt/audit.so"}, true},
        EnvironmentCase{"empty audit entry", {"LD_AUDIT=:"}, {}, true},
        // The loader takes the entries of every copy of LD_AUDIT.
        EnvironmentCase{"repeated audit, the first one relative",
                        {"LD_AUDIT=./audit.so", "KEEP=1", "LD_AUDIT=/opt/audit.so"},
                        {"KEEP=1", "LD_AUDIT=/opt/audit.so"},
                        true},
        EnvironmentCase{"repeated audit, both absolute: one copy of both",
                        {"LD_AUDIT=/a.so", "LD_AUDIT=/b.so"}, {"LD_AUDIT=/a.so:/b.so"}, false},
        EnvironmentCase{"relative Qt plugin paths: cleaned in place",
                        {"QT_PLUGIN_PATH=plugins::/usr/lib/qt6/plugins:",
                         "QT_QPA_PLATFORM_PLUGIN_PATH=platforms"},
                        {"QT_PLUGIN_PATH=/usr/lib/qt6/plugins"},
                        false},
        EnvironmentCase{"Qt's platform plugin path is one directory, ':' and all",
                        {"QT_QPA_PLATFORM_PLUGIN_PATH=/opt/qt:6"},
                        {"QT_QPA_PLATFORM_PLUGIN_PATH=/opt/qt:6"},
                        false},
        // Qt reads with getenv: the first copy counts.
        EnvironmentCase{"repeated Qt plugin path",
                        {"QT_PLUGIN_PATH=/first", "QT_PLUGIN_PATH=plugins"},
                        {"QT_PLUGIN_PATH=/first"},
                        false},
        EnvironmentCase{"repeated Qt plugin path, the first one relative",
                        {"QT_PLUGIN_PATH=plugins", "QT_PLUGIN_PATH=/second"}, {}, false}));

}  // namespace
