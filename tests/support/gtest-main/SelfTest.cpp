// Cases for the checks of the shared main (tests/support/gtest-main/CMakeLists.txt).
#include <gtest/gtest.h>

TEST(GTestMainSelfTest, First) { SUCCEED(); }
TEST(GTestMainSelfTest, Second) { SUCCEED(); }
TEST(GTestMainSelfTest, DISABLED_Disabled) { SUCCEED(); }
