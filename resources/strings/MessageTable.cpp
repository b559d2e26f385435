#include "MessageTable.h"

#include <algorithm>
#include <iterator>

namespace {
struct MessageEntry {
    std::uint32_t number;
    const char16_t* text;
};

// Failures 40 to 47 share one format: the place code (which step failed), then the error
// value of the failing call.
constexpr const char16_t* kFailureFormat =
    u"障害が発生しました。\n"
    u"処理を継続できません。\n"
    u"\n"
    u"（0x%08x:0x%08x）";

// Sorted by number. Japanese (0x0411), the only language of the tool.
constexpr MessageEntry kMessages[] = {
    {1, u"PINブロック解除ツール"},
    {2, u"PINブロック解除"},
    {3, u"終了"},
    {10, u"PINブロック解除に成功しました。"},
    {11, u"PINブロック解除に失敗しました。"},
    {30,
     u"カードリーダが接続されていません。\n"
     u"カードリーダを接続し、スマートカードを挿入した状態で本ツールを実行してください。"},
    {31,
     u"スマートカードが挿入されていません。\n"
     u"スマートカードを挿入した状態で本ツールを実行してください。"},
    {32, u"このスマートカードは使用できません。正しいICカードを挿入した状態で本ツールを実行してください。"},
    {33,
     u"ZRX スマートカード ミニドライバパックがインストールされていません。\n"
     u"ZRX スマートカード ミニドライバパックをインストールしてください。"},
    {34, u"スマートカードのブロックを解除できませんでした。「ヘルプデスクから通知された応答」、「新しい暗証番号（PIN）」、または「新しい暗証番号（PIN）確認」のいずれかが入力されていません。"},
    {35, u"スマートカードのブロックを解除できませんでした。「ヘルプデスクから通知された応答」の入力値が正しくありません。"},
    {36, u"スマートカードのブロックを解除できませんでした。「新しい暗証番号（PIN）」と「新しい暗証番号（PIN）確認」の入力値が一致していません。"},
    {37,
     u"スマートカードのブロックを解除できませんでした。「新しい暗証番号（PIN）」の入力値の文字数、または文字種が不正です。\n"
     u"\n"
     u"「ヘルプデスクへ通知するチャレンジ」を再生成します。ヘルプデスクへチャレンジを再度通知してください。"},
    {38,
     u"スマートカードのブロックを解除できませんでした。「ヘルプデスクから通知された応答」の入力値が正しくありません。\n"
     u"\n"
     u"「ヘルプデスクへ通知するチャレンジ」を再生成します。ヘルプデスクへチャレンジを再度通知してください。\n"
     u"\n"
     u"規定回数以上連続で失敗すると、スマートカードのブロック解除ができない状態になります。"},
    {39,
     u"このスマートカードは、ブロック解除できません。\n"
     u"管理者キーがブロックしています。\n"
     u"\n"
     u"ヘルプデスクに、ご連絡ください。"},
    {40, kFailureFormat},
    {41, kFailureFormat},
    {42, kFailureFormat},
    {43, kFailureFormat},
    {44, kFailureFormat},
    {45, kFailureFormat},
    {46, kFailureFormat},
    {47, kFailureFormat},
    {48,
     u"障害が発生しました。\n"
     u"処理を継続できません。\n"
     u"\n"
     u"（0x%08x）"},
};

static_assert(std::is_sorted(std::begin(kMessages), std::end(kMessages),
                             [](const MessageEntry& a, const MessageEntry& b) {
                                 return a.number < b.number;
                             }),
              "the look-up below needs the table sorted by number");
}  // namespace

const char16_t* findMessageText(std::uint32_t number) noexcept {
    const auto* end = std::end(kMessages);
    const auto* it = std::lower_bound(
        std::begin(kMessages), end, number,
        [](const MessageEntry& entry, std::uint32_t n) { return entry.number < n; });
    return it != end && it->number == number ? it->text : nullptr;
}
