// The main of the project's GoogleTest programs: GoogleTest's own, with one rule more. CTest
// runs many cases by name (--gtest_filter); a name that selects nothing would otherwise pass
// with no test run, so a renamed or deleted case would stop running unseen. Here every
// pattern on the positive side of the filter must select at least one test that ran.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

// GoogleTest's pattern language: '*' any text, '?' one character.
bool matches(const char* pattern, const char* name) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

// The patterns before the '-' that starts the negative ones; none stands for "*".
std::vector<std::string> positivePatterns(const std::string& filter) {
    const std::string positive = filter.substr(0, filter.find('-'));
    std::vector<std::string> patterns;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = positive.find(':', start);
        const std::string pattern = positive.substr(start, end - start);
        if (!pattern.empty()) patterns.push_back(pattern);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (patterns.empty()) patterns.emplace_back("*");
    return patterns;
}

bool selectsARunTest(const std::string& pattern) {
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo& test = *suite.GetTestInfo(t);
            const std::string name = std::string(suite.name()) + "." + test.name();
            if (test.should_run() && matches(pattern.c_str(), name.c_str())) return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    if (GTEST_FLAG_GET(list_tests)) return status;  // CTest's discovery: nothing ran
    if (std::getenv("GTEST_TOTAL_SHARDS") != nullptr) return status;  // a shard runs a part
    for (const std::string& pattern : positivePatterns(GTEST_FLAG_GET(filter))) {
        if (!selectsARunTest(pattern)) {
            std::cerr << "FAILED: the filter's pattern \"" << pattern
                      << "\" selects no test that ran (renamed, removed or disabled?)\n";
            status = 1;
        }
    }
    return status;
}
