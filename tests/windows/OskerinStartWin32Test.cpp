// Oskerin.exe started as a user starts it, under Wine with a display and Wine's own smart
// card service, which cannot even open a context: the program must report the failure of
// the reader listing in a box of its own, a second start must leave that box to the first
// instance and end silently, and OK must end the program.

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "MessageTable.h"
#include "OskerinWindows.h"

namespace {

using namespace oskerin_windows;

TEST(OskerinStart, WithoutCardServiceReportsItAndASecondStartLeavesItToTheFirst) {
    Program first(OSKERIN_EXE);
    ASSERT_TRUE(first.started());
    HWND box = waitForWindowTitledText1(first.id());
    ASSERT_NE(box, nullptr) << "no window titled text 1";

    // Wine's service answers SCARD_F_INTERNAL_ERROR: message 40, place code 1, OK only.
    const std::wstring text = boxText(box);
    const std::wstring lastLine = L"（0x00000001:0x80100001）";
    ASSERT_GE(text.size(), lastLine.size());
    EXPECT_EQ(text.substr(text.size() - lastLine.size()), lastLine) << "not message 40";
    EXPECT_EQ(text.substr(0, 10), wide(findMessageText(40)).substr(0, 10));
    EXPECT_NE(::GetDlgItem(box, IDOK), nullptr);
    EXPECT_EQ(::GetDlgItem(box, IDRETRY), nullptr);

    // A second start finds the box by its caption, raises it and ends without a box of its own.
    {
        Program second(OSKERIN_EXE);
        ASSERT_TRUE(second.started());
        EXPECT_EQ(second.waitForExit(), 0u);
        EXPECT_EQ(windowsTitledText1(0).size(), 1u);
    }

    // OK ends the program without another message.
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_EQ(first.waitForExit(), 0u);
    EXPECT_TRUE(windowsTitledText1(0).empty());
}

}  // namespace
