// Text in the Windows code pages, run under code page 932 (Japanese): card names come from
// the system's ANSI code page, the string table's texts go to the thread's code page.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Messages.h"
#include "QV_ICCard.h"

namespace {
// "ZRX カード" in code page 932.
constexpr char kCardName932[] = "ZRX \x83\x4A\x81\x5B\x83\x68";

class CodePage932 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::GetACP(), 932u)
            << "the Windows tests run under LC_ALL=ja_JP.UTF-8 (generate the locale first)";
    }
    void TearDown() override { ::SetThreadLocale(original_); }
    const LCID original_ = ::GetThreadLocale();
};
}  // namespace

TEST_F(CodePage932, CardNameIsConvertedUpToTheFirstNul) {
    const std::string list = std::string(kCardName932) + '\0' + "second" + '\0';
    char16_t* wide = nullptr;
    ASSERT_EQ(QV_ICCard::toWide(list.c_str(), &wide), 0u);
    EXPECT_EQ(std::u16string(wide), u"ZRX カード");
    std::free(wide);

    ASSERT_EQ(QV_ICCard::toWide("", &wide), 0u);
    EXPECT_EQ(std::u16string(wide), u"");
    std::free(wide);

    EXPECT_EQ(QV_ICCard::toWide("text", nullptr), 0x80100001u);
    EXPECT_EQ(QV_ICCard::toWide(nullptr, &wide), 0x80100001u);
}

TEST_F(CodePage932, SetCardNameKeepsTheBytesAndTheUtf16Form) {
    QV_ICCard card;
    card.setCardName(kCardName932);
    EXPECT_STREQ(card.cardName(), kCardName932);
    EXPECT_EQ(std::u16string(card.cardNameW()), u"ZRX カード");
}

TEST_F(CodePage932, MessagesAreInTheThreadsCodePage) {
    EXPECT_EQ(loadMessage(3), "\x8F\x49\x97\xB9");  // 終了
    EXPECT_EQ(loadMessage(1), "PIN\x83\x75\x83\x8D\x83\x62\x83\x4E\x89\xF0\x8F\x9C\x83\x63\x81\x5B"
                              "\x83\x8B");          // PINブロック解除ツール
    EXPECT_EQ(loadMessage(999), "");

    // The codes are formatted in, between full-width parentheses.
    const std::string body = formatCodeMessage(46, 7, 0x80100001);
    const std::string last = "\x81\x69" "0x00000007:0x80100001" "\x81\x6A";
    ASSERT_GE(body.size(), last.size());
    EXPECT_EQ(body.substr(body.size() - last.size()), last);
    EXPECT_EQ(formatCodeMessage(48, 9).substr(formatCodeMessage(48, 9).size() - 14),
              "\x81\x69" "0x00000009" "\x81\x6A");
}

TEST_F(CodePage932, AThreadWithAnotherCodePageGetsItsOwnForm) {
    // English (United States): code page 1252 has no Japanese, only the default character.
    // The card name still comes from the system's code page.
    ASSERT_TRUE(::SetThreadLocale(MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                           SORT_DEFAULT)));
    EXPECT_EQ(loadMessage(3), "??");
    char16_t* wide = nullptr;
    ASSERT_EQ(QV_ICCard::toWide(kCardName932, &wide), 0u);
    EXPECT_EQ(std::u16string(wide), u"ZRX カード");
    std::free(wide);
}
