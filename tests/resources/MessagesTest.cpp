/*
 * Checks the message table and the formatting built on it. loadMessage gives a text's UTF-8 form
 * for its number, or the empty text for numbers outside the table or texts the locale cannot hold.
 * formatCodeMessage fills the hexadecimal conversions of a failure text with a place code and an
 * error value, and falls back to the place code alone in decimal. messageText and
 * failureMessageText give UTF-16 whatever the locale. formatCodes underlies them and takes codes
 * only for the conversions it knows. The fixture sets the locale for each test, since the narrow
 * texts depend on its codeset.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>

#include "CodeFormat.h"
#include "MessageNumbers.h"
#include "Messages.h"

namespace {
// The texts are compared as UTF-8, the codeset of the locale these tests run in.
class MessagesTest : public ::testing::Test {
protected:
    // The test fails at once if the C.UTF-8 locale is missing, since every narrow text comparison
    // depends on it.
    void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr); }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

// char8_t does not convert to char implicitly; the cast lets u8 literals compare with std::string,
// the bytes left as they are.
std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

struct Expected {
    std::uint32_t number;
    const char8_t* text;
};

// Every text of the table, written out once more independently of the table's source.
const Expected kExpected[] = {
    {1, u8"PINブロック解除ツール"},
    {2, u8"PINブロック解除"},
    {3, u8"終了"},
    {4, u8"チャレンジをコピー"},
    {5, u8"コピーしました"},
    {10, u8"PINブロック解除に成功しました。"},
    {11, u8"PINブロック解除に失敗しました。"},
    {30, u8"カードリーダが接続されていません。\n"
     u8"カードリーダを接続し、スマートカードを挿入した状態で本ツールを実行してください。"},
    {31, u8"スマートカードが挿入されていません。\n"
     u8"スマートカードを挿入した状態で本ツールを実行してください。"},
    {32, u8"このスマートカードは使用できません。正しいICカードを挿入した状態で本ツールを実行してください。"},
    {33, u8"ZRX スマートカード ミニドライバパックがインストールされていません。\n"
     u8"ZRX スマートカード ミニドライバパックをインストールしてください。"},
    {34, u8"スマートカードのブロックを解除できませんでした。「ヘルプデスクから通知された応答」、「新しい暗証番号（PIN）」、または「新しい暗証番号（PIN）確認」のいずれかが入力されていません。"},
    {35, u8"スマートカードのブロックを解除できませんでした。「ヘルプデスクから通知された応答」の入力値が正しくありません。"},
    {36, u8"スマートカードのブロックを解除できませんでした。「新しい暗証番号（PIN）」と「新しい暗証番号（PIN）確認」の入力値が一致していません。"},
    {37, u8"スマートカードのブロックを解除できませんでした。「新しい暗証番号（PIN）」の入力値の文字数、または文字種が不正です。\n"
     u8"\n"
     u8"「ヘルプデスクへ通知するチャレンジ」を再生成します。ヘルプデスクへチャレンジを再度通知してください。"},
    {38, u8"スマートカードのブロックを解除できませんでした。「ヘルプデスクから通知された応答」の入力値が正しくありません。\n"
     u8"\n"
     u8"「ヘルプデスクへ通知するチャレンジ」を再生成します。ヘルプデスクへチャレンジを再度通知してください。\n"
     u8"\n"
     u8"規定回数以上連続で失敗すると、スマートカードのブロック解除ができない状態になります。"},
    {39, u8"このスマートカードは、ブロック解除できません。\n"
     u8"管理者キーがブロックしています。\n"
     u8"\n"
     u8"ヘルプデスクに、ご連絡ください。"},
    {40, u8"障害が発生しました。\n"
     u8"処理を継続できません。\n"
     u8"\n"
     u8"（0x%08x:0x%08x）"},
    {41, u8"障害が発生しました。\n"
     u8"処理を継続できません。\n"
     u8"\n"
     u8"（0x%08x:0x%08x）"},
    {42, u8"障害が発生しました。\n"
     u8"処理を継続できません。\n"
     u8"\n"
     u8"（0x%08x:0x%08x）"},
    {43, u8"障害が発生しました。\n"
     u8"処理を継続できません。\n"
     u8"\n"
     u8"（0x%08x:0x%08x）"},
    {44, u8"障害が発生しました。\n"
     u8"処理を継続できません。\n"
     u8"\n"
     u8"（0x%08x:0x%08x）"},
    {45, u8"障害が発生しました。\n"
     u8"処理を継続できません。\n"
     u8"\n"
     u8"（0x%08x:0x%08x）"},
    {46, u8"障害が発生しました。\n"
     u8"処理を継続できません。\n"
     u8"\n"
     u8"（0x%08x:0x%08x）"},
    {47, u8"障害が発生しました。\n"
     u8"処理を継続できません。\n"
     u8"\n"
     u8"（0x%08x:0x%08x）"},
    {48, u8"障害が発生しました。\n"
     u8"処理を継続できません。\n"
     u8"\n"
     u8"（0x%08x）"},
};
}  // namespace

TEST_F(MessagesTest, EveryNumberGivesItsExactText) {
    for (const Expected& e : kExpected) {
        EXPECT_EQ(loadMessage(e.number), utf8(e.text)) << "text " << e.number;
    }
}

// The numbers fall in the gaps of the table (6 to 9, 12 to 29), just past it (49, 102), or at 0
// and the largest value.
TEST_F(MessagesTest, NumbersOutsideTheTableGiveTheEmptyText) {
    for (std::uint32_t n : {0u, 6u, 9u, 12u, 29u, 49u, 102u, 0xFFFFFFFFu}) {
        EXPECT_EQ(loadMessage(n), "") << "text " << n;
    }
}

TEST_F(MessagesTest, FailureMessagesShowPlaceCodeAndErrorValue) {
    const std::string head = utf8(u8"障害が発生しました。\n処理を継続できません。\n\n");
    // The place code 7 fills the first %08x and the error value the second.
    EXPECT_EQ(formatCodeMessage(46, 7, 0x80100001), head + utf8(u8"（0x00000007:0x80100001）"));
    // Lower-case hexadecimal letters, zero-padded to eight digits.
    EXPECT_EQ(formatCodeMessage(47, 8, 0x8010006B), head + utf8(u8"（0x00000008:0x8010006b）"));
    EXPECT_EQ(formatCodeMessage(40, 1, 0xDEADBEEF), head + utf8(u8"（0x00000001:0xdeadbeef）"));
    EXPECT_EQ(formatCodeMessage(43, 4, 0), head + utf8(u8"（0x00000004:0x00000000）"));
    // Message 48 has one conversion, so only the place code is given.
    EXPECT_EQ(formatCodeMessage(48, 9), head + utf8(u8"（0x00000009）"));
}

// The place code tells which step failed: failure messages 40 to 48 carry their number less
// 39 (1 to 9); every other message of the table has none.
TEST(MessageNumbers, FailureMessagesCarryTheirNumberLessThirtyNine) {
    for (const Expected& e : kExpected) {
        // For example, 46 gives 7 and 48 gives 9, while 1 or 37 give 0.
        const std::uint32_t expected = e.number >= 40 && e.number <= 48 ? e.number - 39 : 0;
        EXPECT_EQ(message::placeCodeOf(static_cast<message::Number>(e.number)), expected)
            << "message " << e.number;
    }
}

TEST_F(MessagesTest, MissingFormatGivesThePlaceCodeInDecimal) {
    // A number with no text gives the place code alone in decimal; the error value is dropped.
    EXPECT_EQ(formatCodeMessage(999, 7, 0x80100001), "7");
    EXPECT_EQ(formatCodeMessage(999, 12), "12");
}

TEST_F(MessagesTest, FewerCodesThanConversionsReadNothingMore) {
    const std::string head = utf8(u8"障害が発生しました。\n処理を継続できません。\n\n");
    // With one code the second conversion stays as literal text instead of reading a value that
    // was never given.
    EXPECT_EQ(formatCodeMessage(46, 7), head + utf8(u8"（0x00000007:0x%08x）"));
}

TEST_F(MessagesTest, TextsThatTheLocaleCannotHoldAreEmpty) {
    // In "C" the Japanese text cannot be held, so it is empty, while the ASCII fallback "7"
    // survives.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);  // ASCII: no Japanese
    EXPECT_EQ(loadMessage(1), "");
    EXPECT_EQ(formatCodeMessage(999, 7), "7");
}

// What a front end shows comes in UTF-16, whole whatever the locale can hold.
TEST_F(MessagesTest, Utf16TextsAreWholeInAnAsciiLocale) {
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    // The UTF-16 texts do not pass through the locale's codeset, so the ASCII locale loses
    // nothing; an unknown number still gives the empty text.
    EXPECT_EQ(messageText(1), u"PINブロック解除ツール");
    EXPECT_EQ(messageText(10), u"PINブロック解除に成功しました。");
    EXPECT_EQ(messageText(999), u"");
    const std::u16string head = u"障害が発生しました。\n処理を継続できません。\n\n";
    EXPECT_EQ(failureMessageText(message::ChallengeFailed, 0x80100001),
              head + u"（0x00000007:0x80100001）");
    EXPECT_EQ(failureMessageText(message::DialogRunFailed), head + u"（0x00000009）");
}

// Codes are taken in order, one per known conversion. %d reads a code as signed 32-bit, so
// 0xFFFFFFFF gives -1. %x writes lower-case and %X upper-case letters, widths of one or two digits
// pad, and "%%" gives one percent. Other conversions are copied literally and take no code, so in
// "%s %n %p %d" the %d still gets 7.
TEST(CodeFormat, OnlyTheKnownConversionsConsumeCodes) {
    struct Case {
        const char16_t* format;
        std::u16string expected;
    };
    const Case cases[] = {
        {u"%d", u"7"},
        {u"%u/%x", u"7/ffffffff"},
        {u"%08X", u"00000007"},
        {u"%5d|", u"    7|"},
        {u"100%% %d", u"100% 7"},
        {u"%s %n %p %d", u"%s %n %p 7"},       // never a string, a write or a pointer
        {u"%d %d %d", u"7 -1 %d"},             // a third conversion finds no code
        {u"%123d", u"%123d"},                  // widths of three digits are not understood
        {u"end %", u"end %"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatCodes(c.format, {7u, 0xFFFFFFFFu}), c.expected);
    }
    // A null format gives the empty text; with no codes a conversion stays as written; 0x80000000
    // read as signed gives -2147483648.
    EXPECT_EQ(formatCodes(nullptr, {1u}), u"");
    EXPECT_EQ(formatCodes(u"%d", {}), u"%d");
    EXPECT_EQ(formatCodes(u"%d", {0x80000000u}), u"-2147483648");
}
