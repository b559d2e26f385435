#include "DialogTemplate.h"

#include <array>

namespace dialog {
namespace {

using namespace style;

constexpr std::uint32_t kLabel = WS_GROUP | SS_CENTERIMAGE;
constexpr std::uint32_t kSunkenCentred = SS_CENTER | WS_GROUP | SS_CENTERIMAGE | SS_SUNKEN;
constexpr std::uint32_t kEdit = WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;

// Template order is the tab order: 1004, 2, 1000, 1001, 1002, 1003.
constexpr std::array<ControlTemplate, 14> kControls{{
    {ControlKind::Button, kIdUnblock, "unblockButton", u"PINブロック解除実行", {177, 188, 82, 15},
     BS_DEFPUSHBUTTON | WS_TABSTOP},
    {ControlKind::Button, kIdCancel, "exitButton", u"終了", {267, 187, 50, 16},
     BS_PUSHBUTTON | WS_TABSTOP},
    {ControlKind::Static, kIdStatic, "challengePrompt",
     u"ヘルプデスクに通知するチャレンジを確認してください。", {7, 7, 310, 24}, kSunkenCentred},
    // Frame around the challenge and the input area.
    {ControlKind::Button, kIdStatic, "inputFrame", u"", {7, 34, 310, 140}, BS_GROUPBOX},
    {ControlKind::Static, kIdStatic, "challengeLabel", u"ヘルプデスクに通知するチャレンジ：",
     {14, 49, 108, 15}, SS_LEFT | kLabel},
    // The challenge display; the text is replaced when the dialog is initialised.
    {ControlKind::Static, kIdChallenge, "challengeDisplay", u"XXXX XXXX XXXX XXXX",
     {126, 45, 178, 24}, kSunkenCentred},
    // Fourteen black squares (U+25A0) and an ideographic space (U+3000) on either side.
    {ControlKind::Static, kIdStatic, "informationBanner",
     u"■■■■■■■■■■■■■■\u3000PINブロック解除に必要な情報\u3000■■■■■■■■■■■■■■", {13, 77, 297, 22},
     kSunkenCentred},
    {ControlKind::Static, kIdStatic, "responseLabel", u"ヘルプデスクから通知された応答",
     {18, 106, 108, 15}, SS_RIGHT | kLabel},
    {ControlKind::Edit, kIdResponse, "responseField", u"", {129, 105, 175, 15},
     kEdit | ES_UPPERCASE},
    {ControlKind::Static, kIdStatic, "newPinLabel", u"新しい暗証番号（PIN）", {18, 126, 108, 15},
     SS_RIGHT | kLabel},
    {ControlKind::Edit, kIdNewPin, "newPinField", u"", {129, 126, 175, 15}, kEdit | ES_PASSWORD},
    {ControlKind::Static, kIdStatic, "confirmLabel", u"新しい暗証番号（PIN）確認フィールド",
     {18, 148, 108, 15}, SS_RIGHT | kLabel},
    {ControlKind::Edit, kIdConfirm, "confirmField", u"", {129, 147, 175, 15},
     kEdit | ES_PASSWORD},
    {ControlKind::Button, kIdClear, "clearButton", u"クリア", {7, 187, 50, 16},
     BS_PUSHBUTTON | WS_TABSTOP},
}};

constexpr DialogTemplate kMainDialog{
    102,
    0x0411,
    324,
    210,
    u"Oskerin",
    9,
    u"MS UI Gothic",
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,  // 0x90C800C0
    WS_EX_APPWINDOW,
    kControls,
};

static_assert(kMainDialog.style == 0x90C800C0u);

}  // namespace

const DialogTemplate& mainDialogTemplate() {
    return kMainDialog;
}

}  // namespace dialog
