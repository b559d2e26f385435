// The response computation against published triple-DES answers, and the reading of keys
// and challenges as people type them.

#include "HelpdeskResponse.h"

#include <gtest/gtest.h>

namespace {

std::string responseText(const std::string& key, const std::string& challenge) {
    const auto k = helpdesk::parseAdminKey(key);
    const auto c = helpdesk::parseChallenge(challenge);
    if (!k || !c) return "refused";
    const auto r = helpdesk::computeResponse(*k, *c);
    return r ? helpdesk::formatGrouped(*r) : "failed";
}

TEST(HelpdeskResponse, MatchesPublishedTripleDesAnswers) {
    struct Case {
        const char* key;
        const char* block;
        const char* enciphered;
    } cases[] = {
        // NIST SP 800-67 example, three independent keys.
        {"0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", "5468652071756663", "A826 FD8C E53B 855F"},
        {"0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", "6B2062726F776E20", "CCE2 1C81 1225 6FE6"},
        {"0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", "666F78206A756D70", "68D5 C05D D9B6 B900"},
        // Three equal keys make single DES: the classic textbook example.
        {"133457799BBCDFF1133457799BBCDFF1133457799BBCDFF1", "0123456789ABCDEF", "85E8 1354 0F0A B405"},
    };
    for (const Case& c : cases) EXPECT_EQ(responseText(c.key, c.block), c.enciphered) << c.block;
}

TEST(HelpdeskResponse, ReadsTextAsTheDialogShowsIt) {
    const char key[] = "0123456789abcdef 23456789ABCDEF01 456789ABCDEF0123";
    EXPECT_EQ(responseText(key, "5468 6520 7175 6663"), "A826 FD8C E53B 855F");
    EXPECT_EQ(responseText(key, " 54686520\t71756663 "), "A826 FD8C E53B 855F");
}

TEST(HelpdeskResponse, RefusesBadTextWithAReason) {
    struct Case {
        const char* text;
        std::size_t bytes;
        const char* reason;
    } cases[] = {
        {"5468652071756G63", 8, "'G' is not a hexadecimal digit"},
        {"546865207175666", 8, "odd number of hexadecimal digits"},
        {"54686520717566", 8, "expected 16 hexadecimal digits, got 14"},
        {"546865207175666300", 8, "expected 16 hexadecimal digits, got 18"},
        {"", 8, "expected 16 hexadecimal digits, got 0"},
        {"0123-4567", 0, "'-' is not a hexadecimal digit"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(helpdesk::parseHex(c.text, c.bytes, &error)) << c.text;
        EXPECT_EQ(error, c.reason) << c.text;
    }
    EXPECT_FALSE(helpdesk::parseAdminKey("0123456789ABCDEF"));
    EXPECT_FALSE(helpdesk::parseChallenge("0123456789ABCDEF01"));
}

}  // namespace
