// What a chat window's copy brings, turned into what typing gives, and the response rule on
// the result: one table, each row through the UTF-16 form (the fields) and the 8-bit form
// (the help desk's prompt).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <string>

#include "ChallengeText.h"
#include "PastedText.h"
#include "TextConversion.h"

namespace {

struct Case {
    const char* what;
    std::u16string pasted;
    std::u16string typed;   // what typing would have given
    bool response;          // the response rule takes the result (4A12 361F D328 898D)
};

const Case kCases[] = {
    {"as shown", u"4A12 361F D328 898D", u"4A12 361F D328 898D", true},
    {"lower case", u"4a12 361f d328 898d", u"4A12 361F D328 898D", true},
    {"tab-separated", u"4A12\t361F\t\tD328\t898D", u"4A12 361F  D328 898D", true},
    {"trailing line feed", u"4A12361FD328898D\n", u"4A12361FD328898D ", true},
    {"trailing CRLF", u"4A12 361F D328 898D\r\n", u"4A12 361F D328 898D  ", true},
    {"line ends between groups", u"4A12\r\n361F\u2028D328\u0085898D", u"4A12  361F D328 898D",
     true},
    {"no-break spaces", u"\u00A04A12\u00A0361F\u202FD328\u2007898D", u" 4A12 361F D328 898D",
     true},
    {"ideographic space", u"4A12\u3000361F\u3000D328\u3000898D", u"4A12 361F D328 898D", true},
    {"zero-width spaces", u"\uFEFF4A12\u200B361F\u200CD328\u200D898D\u2060",
     u"4A12361FD328898D", true},
    {"full-width", u"４Ａ１２　３６１ｆ　Ｄ３２８　８９８ｄ", u"4A12 361F D328 898D", true},
    {"full-width signs fold too", u"４Ａ１２－３６１Ｆ", u"4A12-361F", false},
    // What is not a response stays not one: nothing is picked out of a longer line.
    {"longer line", u"応答: 4A12 361F D328 898D", u"応答: 4A12 361F D328 898D", false},
    {"longer line, full-width colon", u"応答：4A12 361F D328 898D", u"応答:4A12 361F D328 898D",
     false},
    {"hyphens", u"4A12-361F-D328-898D", u"4A12-361F-D328-898D", false},
    {"15 digits", u"4A12 361F D328 898\n", u"4A12 361F D328 898 ", false},
    {"letters past F", u"4a12 361f d328 898g", u"4A12 361F D328 898G", false},
    {"other scripts stay", u"ß é 日本 \U0001F600", u"ß é 日本 \U0001F600", false},
    {"empty", u"", u"", false},
};

bool takenAsResponse(const std::string& text) {
    char area[kResponseTextArea] = {};
    std::strncpy(area, text.c_str(), kResponseTextArea - 1);
    std::uint8_t response[kResponseBytes] = {};
    const std::uint8_t expected[kResponseBytes] = {0x4A, 0x12, 0x36, 0x1F, 0xD3, 0x28, 0x89, 0x8D};
    return parseResponseText(area, response) &&
           std::memcmp(response, expected, kResponseBytes) == 0;
}

// The 8-bit form runs in UTF-8, as the help desk's terminal and the Qt front end do.
class InUtf8Locale {
public:
    InUtf8Locale() : before_(std::setlocale(LC_CTYPE, nullptr)) {
#if !defined(_WIN32)
        std::setlocale(LC_CTYPE, "C.UTF-8");
#endif
    }
    ~InUtf8Locale() { std::setlocale(LC_CTYPE, before_.c_str()); }

private:
    std::string before_;
};

}  // namespace

TEST(PastedText, BecomesWhatTypingGives) {
    const InUtf8Locale locale;
    for (const Case& c : kCases) {
        // UTF-16, with a marker behind the text: the units given up are wiped, no more.
        std::u16string area = c.pasted + u'#';
        const std::size_t length = normalisePastedText(area.data(), c.pasted.size());
        EXPECT_EQ(area.substr(0, length), c.typed) << c.what;
        EXPECT_EQ(area.substr(length, c.pasted.size() - length),
                  std::u16string(c.pasted.size() - length, u'\0'))
            << c.what;
        EXPECT_EQ(area.back(), u'#') << c.what;

        std::string pasted, typed;
        ASSERT_TRUE(platform::wideToNarrow(c.typed.c_str(), typed)) << c.what;
        EXPECT_EQ(takenAsResponse(typed), c.response) << c.what;
        // A code page that lacks a character of the row (Windows) has no 8-bit form of it.
        if (!platform::wideToNarrow(c.pasted.c_str(), pasted) ||
            pasted.find('?') != std::string::npos) {
            continue;
        }
        std::string narrow = pasted;
        ASSERT_TRUE(normalisePastedText(narrow.data()));
        EXPECT_EQ(std::string(narrow.c_str()), typed) << c.what;
        for (std::size_t i = typed.size(); i < narrow.size(); ++i) {
            EXPECT_EQ(narrow[i], '\0') << c.what << " at " << i;
        }
    }
}

TEST(PastedText, OddInput) {
    EXPECT_EQ(normalisePastedText(nullptr, 4), 0u);
    EXPECT_FALSE(normalisePastedText(nullptr));
#if !defined(_WIN32)
    const InUtf8Locale locale;
    char invalid[] = "4a\xFF\xFE\t";  // bytes that form no character stay for the rule to refuse
    ASSERT_TRUE(normalisePastedText(invalid));
    EXPECT_STREQ(invalid, "4A\xFF\xFE ");
#endif
    char16_t lone[] = {u'a', 0xD800, u'\t'};  // a lone surrogate stays as it is
    ASSERT_EQ(normalisePastedText(lone, 3), 3u);
    EXPECT_EQ(std::u16string(lone, 3), (std::u16string{u'A', 0xD800, u' '}));
}
