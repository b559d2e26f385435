/*
 * Tests the challenge-text helpers: eight bytes become upper-case hex digits grouped in fours for
 * display, and a typed response loses its spaces, has full-width forms folded and is parsed back
 * into eight bytes. The display path runs bytesToHex and then groupByFour in one buffer of
 * kChallengeTextArea. The response path hands a buffer of kResponseTextArea to parseResponseText.
 * Each helper tested here returns false on a null argument, and the full-width tests run under a
 * UTF-8 LC_CTYPE and skip when the 8-bit encoding cannot hold the characters.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "ChallengeText.h"
#include "TextConversion.h"

namespace {
// Converts to hex and then groups in place in a zeroed area, as the display path does. EXPECT_TRUE
// is used instead of ASSERT_TRUE because gtest's ASSERT macros only work in functions that return
// void.
std::string challengeText(std::initializer_list<std::uint8_t> b) {
    char area[kChallengeTextArea] = {};
    EXPECT_TRUE(bytesToHex(std::data(b), area));
    EXPECT_TRUE(groupByFour(area));
    return area;
}
}  // namespace

TEST(ChallengeText, BytesBecomeFourGroupsOfUpperCaseDigits) {
    EXPECT_EQ(challengeText({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}),
              "0123 4567 89AB CDEF");
    EXPECT_EQ(challengeText({0, 0, 0, 0, 0, 0, 0, 0}), "0000 0000 0000 0000");
    // Each byte gives exactly two digits, so 0x0a shows as "0A" with its leading zero.
    EXPECT_EQ(challengeText({0xFF, 0xfe, 0x0a, 0, 0, 0, 0, 0}), "FFFE 0A00 0000 0000");
    EXPECT_EQ(challengeText({0x01, 0x23, 0x45, 0x67, 0, 0, 0, 0}), "0123 4567 0000 0000");
}

TEST(ChallengeText, AbsentArgumentsAreRefused) {
    char out[17];
    std::uint8_t bytes[8] = {};
    EXPECT_FALSE(bytesToHex(nullptr, out));
    EXPECT_FALSE(bytesToHex(bytes, nullptr));
    EXPECT_FALSE(groupByFour(nullptr));
    EXPECT_FALSE(removeSpaces(nullptr));
    EXPECT_FALSE(hexToBytes(nullptr, bytes));
    EXPECT_FALSE(hexToBytes("00", nullptr));
}

TEST(ChallengeText, GroupingByLength) {
    struct Case {
        std::size_t length;
        bool accepted;
    };
    // 84 is a multiple of four and is still refused, so the accepted length ends between 80 and 84
    // digits. For example, 80 digits make 20 groups plus 19 spaces, which is 99 characters.
    for (const Case c : {Case{0, true}, Case{4, true}, Case{6, false}, Case{8, true},
                         Case{80, true}, Case{84, false}, Case{99, false}}) {
        char area[kChallengeTextArea] = {};
        std::memset(area, 'A', c.length);
        const std::string before = area;
        EXPECT_EQ(groupByFour(area), c.accepted) << c.length;
        if (!c.accepted) {
            // A refusal must leave the buffer byte for byte as it was.
            EXPECT_EQ(before, area) << "refused text changed, length " << c.length;
            continue;
        }
        const std::string grouped = area;
        const std::size_t groups = c.length / 4;
        // The grouped length is the digits plus one space between groups. For example, 8 digits
        // make 2 groups and 9 characters. The guard keeps groups - 1 from wrapping around in
        // size_t when the length is 0.
        EXPECT_EQ(grouped.size(), c.length + (groups > 0 ? groups - 1 : 0));
        // The separators fall at 4, 9, 14 and so on, one after every four digits.
        for (std::size_t i = 4; i < grouped.size(); i += 5) EXPECT_EQ(grouped[i], ' ');
    }
    char eight[kChallengeTextArea] = "01234567";
    ASSERT_TRUE(groupByFour(eight));
    EXPECT_STREQ(eight, "0123 4567");
}

TEST(ChallengeText, RemoveSpacesDeletesOnlyAsciiSpaces) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A tab and the ideographic space U+3000 are kept. Only the ASCII space is removed, and
    // folding full-width forms is a separate step.
    for (const Case c : {Case{"  01 23  45 ", "012345"}, Case{"", ""}, Case{"    ", ""},
                         Case{"01\t23", "01\t23"}, Case{"01\u300023", "01\u300023"}}) {
        char area[64];
        std::strcpy(area, c.in);
        EXPECT_TRUE(removeSpaces(area));
        EXPECT_STREQ(area, c.out) << c.in;
    }
}

TEST(ChallengeText, HexToBytesOnItsOwn) {
    std::uint8_t out[8] = {};
    // Empty text succeeds and writes nothing, and shorter texts fill only their leading bytes
    // ("0102" sets two). Letter case is ignored ("aB" gives 0xAB). An odd digit count, more than
    // eight bytes, or a non-hex character is refused.
    EXPECT_TRUE(hexToBytes("", out));
    EXPECT_TRUE(hexToBytes("aB", out));
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_TRUE(hexToBytes("0102", out));
    EXPECT_TRUE(hexToBytes("01020304050607", out));
    EXPECT_EQ(out[6], 0x07);
    EXPECT_FALSE(hexToBytes("012", out));                 // odd
    EXPECT_FALSE(hexToBytes("000102030405060708", out));  // 9 bytes
    EXPECT_FALSE(hexToBytes("0G", out));
}

TEST(ChallengeText, ResponseRule) {
    const std::uint8_t expected[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    struct Case {
        const char* text;
        bool accepted;
    };
    // The rule is that once ASCII spaces are removed, exactly 16 hex digits of either case remain.
    // Tabs and hyphens are not removed, so they fail as non-digits. Empty text and spaces alone
    // fail because they leave zero digits.
    const Case cases[] = {
        {"0123456789ABCDEF", true},
        {"0123 4567 89AB CDEF", true},
        {"0123456789abcdef", true},
        {"01 23 45 67 89 ab cd ef", true},
        {"   0123 4567 89AB CDEF   ", true},
        {"", false},
        {"    ", false},
        {"0123456789ABCDE", false},            // 15 digits
        {"0123456789ABCDEF0", false},          // 17 digits
        {"0123-4567-89AB-CDEF", false},        // hyphens
        {"0123\t4567\t89AB\tCDEF", false},     // tabs
        {"O123456789ABCDEF", false},           // letter O for the digit 0
        {"0123456789ABCDEG", false},
    };
    for (const Case& c : cases) {
        char area[kResponseTextArea] = {};
        // At most size - 1 bytes are copied, so the zeroed last byte keeps the area terminated
        // even for long text.
        std::strncpy(area, c.text, kResponseTextArea - 1);
        std::uint8_t response[8] = {};
        EXPECT_EQ(parseResponseText(area, response), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(std::memcmp(response, expected, 8), 0) << c.text;
        }
    }
}

namespace {
// Runs a test in a UTF-8 locale, as the Qt front end runs (Qt switches a process whose locale
// is not UTF-8 to UTF-8); Windows keeps its ANSI code page (932 under the tests' Wine).
class InUtf8Locale {
public:
    // The locale name is copied into a string because the pointer setlocale returns may be
    // overwritten by the next call. The destructor restores it, so later tests see the original
    // locale.
    InUtf8Locale() : before_(std::setlocale(LC_CTYPE, nullptr)) {
#if !defined(_WIN32)
        std::setlocale(LC_CTYPE, "C.UTF-8");
#endif
    }
    ~InUtf8Locale() { std::setlocale(LC_CTYPE, before_.c_str()); }

private:
    std::string before_;
};

// The text in the process's 8-bit encoding; empty when the encoding lacks a character of it.
std::string narrow(const char16_t* text) {
    std::string out;
    // Any '?' in the result counts as a character the encoding lacked. None of the test texts
    // contain a real '?'.
    if (!platform::wideToNarrow(text, out) || out.find('?') != std::string::npos) return {};
    return out;
}
}  // namespace

// An input method in full-width mode types the response as full-width digits and letters and
// the ideographic space; they count as their ASCII forms, and nothing else does.
TEST(ChallengeText, FullWidthFormsFoldToAscii) {
    const InUtf8Locale locale;
    // Probes with a full-width zero and the ideographic space. If either cannot be encoded, the
    // test is skipped rather than failed.
    if (narrow(u"\uFF10\u3000").empty()) GTEST_SKIP() << "the 8-bit encoding has no full-width forms";
    struct Case {
        const char16_t* typed;
        const char16_t* folded;
    };
    const Case cases[] = {
        {u"０１２３４５６７８９", u"0123456789"},
        {u"ＡＢＣＤＥＦ ａｂｃｄｅｆ", u"ABCDEF abcdef"},
        {u"７０D９０３C６７８\u3000ｅ", u"70D903C678 e"},
        {u"0123\u30004567", u"0123 4567"},
        // Full-width letters past F, other full-width signs, other scripts: as they are.
        {u"ＧｇＯ－＋", u"ＧｇＯ－＋"},
        {u"日本\u00E9", u"日本\u00E9"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        char area[kResponseTextArea] = {};
        const std::string typed = narrow(c.typed);
        std::strncpy(area, typed.c_str(), kResponseTextArea - 1);
        ASSERT_TRUE(foldFullWidthForms(area));
        EXPECT_EQ(std::string(area), narrow(c.folded)) << typed;
        // The bytes the text gave up are wiped.
        for (std::size_t i = std::strlen(area); i < typed.size(); ++i) {
            EXPECT_EQ(area[i], '\0') << typed << " at " << i;
        }
    }
    // Folding still succeeds on invalid bytes and leaves them as they are; refusing them is left
    // to parseResponseText.
    char invalid[] = "01\xFF\xFE";  // bytes that form no character stay for the check to refuse
    ASSERT_TRUE(foldFullWidthForms(invalid));
    EXPECT_STREQ(invalid, "01\xFF\xFE");
    EXPECT_FALSE(foldFullWidthForms(nullptr));
}

TEST(ChallengeText, ResponseRuleTakesFullWidthForms) {
    const InUtf8Locale locale;
    if (narrow(u"\uFF10\u3000").empty()) GTEST_SKIP() << "the 8-bit encoding has no full-width forms";
    const std::uint8_t expected[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    struct Case {
        const char16_t* text;
        bool accepted;
    };
    // ASCII and full-width digits and spaces may be mixed. The full-width hyphen is not folded, so
    // it fails just as an ASCII hyphen does.
    const Case cases[] = {
        {u"０１２３４５６７８９ＡＢＣＤＥＦ", true},
        {u"０１２３\u3000４５６７\u3000８９ａｂ\u3000ｃｄｅｆ", true},
        {u"0123 ４５６７ 89ab ＣＤＥＦ", true},
        {u"\u3000\u3000", false},
        {u"０１２３４５６７８９ＡＢＣＤＥ", false},   // 15 digits
        {u"０１２３４５６７８９ＡＢＣＤＥＧ", false},  // G
        {u"０１２３－４５６７－８９ＡＢ－ＣＤＥＦ", false},  // full-width hyphens
    };
    for (const Case& c : cases) {
        char area[kResponseTextArea] = {};
        const std::string text = narrow(c.text);
        std::strncpy(area, text.c_str(), kResponseTextArea - 1);
        std::uint8_t response[8] = {};
        EXPECT_EQ(parseResponseText(area, response), c.accepted) << text;
        if (c.accepted) {
            EXPECT_EQ(std::memcmp(response, expected, 8), 0) << text;
        }
    }
}
