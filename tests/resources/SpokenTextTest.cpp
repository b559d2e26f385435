#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>

#include "SpokenText.h"

namespace {

struct Case {
    const char16_t* text;
    const char16_t* spoken;
};

TEST(SpokenTextTest, ChallengeIsSpelledInItsGroups) {
    const Case cases[] = {
        {u"3C9A 07F1 2B4D E568", u"3 C 9 A, 0 7 F 1, 2 B 4 D, E 5 6 8"},
        {u"XXXX XXXX XXXX XXXX", u"X X X X, X X X X, X X X X, X X X X"},
        {u"  AB   C ", u"A B, C"},  // runs of spaces are one gap, none at the ends
        {u"ABCD", u"A B C D"},
        {u"", u""},
        {u"   ", u""},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(spoken::characterByCharacter(cases[i].text), cases[i].spoken) << "case " << i;
    }
}

TEST(SpokenTextTest, DecorationIsLeftOutAndOtherTextsStayAsTheyAre) {
    const Case cases[] = {
        // The dialog's banner: fourteen black squares and an ideographic space either side.
        {u"■■■■■■■■■■■■■■\u3000PINブロック解除に必要な情報\u3000■■■■■■■■■■■■■■",
         u"PINブロック解除に必要な情報"},
        {u"── a\u3000\u3000b ──", u"a b"},
        {u"▀ top █", u"top"},
        {u"◆◇", u""},
        // Without decoration the text is not touched, its spaces neither.
        {u"  新しい暗証番号（PIN）\u3000 ", u"  新しい暗証番号（PIN）\u3000 "},
        {u"U+2600 ☀ is not decoration", u"U+2600 ☀ is not decoration"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(spoken::withoutDecoration(cases[i].text), cases[i].spoken) << "case " << i;
    }
}

}  // namespace
