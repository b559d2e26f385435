// The loader's search path keeps no entry relative to the current directory.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "LibrarySearchPath.h"

namespace {

struct ListCase {
    const char* list;
    const char* separators;
    const char* expected;
};

class AbsoluteEntries : public ::testing::TestWithParam<ListCase> {};

TEST_P(AbsoluteEntries, DropsEmptyAndRelativeEntries) {
    const ListCase& c = GetParam();
    EXPECT_EQ(platform::absoluteEntriesOnly(c.list, c.separators), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, AbsoluteEntries,
    ::testing::Values(ListCase{"/usr/lib:/opt/lib", ":", "/usr/lib:/opt/lib"},
                      ListCase{"", ":", ""},
                      ListCase{":", ":", ""},                        // two empty entries
                      ListCase{":/usr/lib", ":", "/usr/lib"},        // leading empty entry
                      ListCase{"/usr/lib:", ":", "/usr/lib"},        // trailing empty entry
                      ListCase{"/a::/b", ":", "/a:/b"},              // empty entry inside
                      ListCase{".:lib:/b:$ORIGIN/x", ":", "/b"},     // relative entries
                      ListCase{"/x/a.so b.so /y/c.so", ": ", "/x/a.so:/y/c.so"},
                      ListCase{"libevil.so", ": ", ""}));

// The guard restarts the program with a clean environment: the helper prints what it sees
// after the guard has run.
std::string runHelper(const std::string& environment) {
    const std::string command = environment + " " + OSKERIN_SEARCH_PATH_HELPER;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "popen failed";
    }
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        output += "exit status " + std::to_string(status);
    }
    return output;
}

TEST(LibrarySearchPathGuard, RestartsWithoutRelativeEntries) {
    EXPECT_EQ(runHelper("env LD_LIBRARY_PATH=:lib:/usr/local/lib LD_PRELOAD=libplanted.so"),
              "LD_LIBRARY_PATH=/usr/local/lib\nLD_PRELOAD=(unset)\nrestarted=1\n");
}

TEST(LibrarySearchPathGuard, LeavesACleanPathAlone) {
    EXPECT_EQ(runHelper("env -u LD_PRELOAD LD_LIBRARY_PATH=/usr/local/lib"),
              "LD_LIBRARY_PATH=/usr/local/lib\nLD_PRELOAD=(unset)\nrestarted=0\n");
}

}  // namespace
