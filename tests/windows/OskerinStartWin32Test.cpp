// Oskerin.exe started as a user starts it, under Wine with a display and Wine's own smart
// card service, which cannot even open a context: the program must report the failure of
// the reader listing in a box of its own, a second start must leave that box to the first
// instance and end silently, and OK must end the program.

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MessageTable.h"

namespace {

constexpr DWORD kTimeoutMs = 30000;
constexpr int kMessageBoxText = 0xFFFF;  // the static control holding a box's body

std::wstring wide(const char16_t* text) {
    return text != nullptr ? std::wstring(reinterpret_cast<const wchar_t*>(text)) : std::wstring();
}

// Top-level windows titled text 1 that belong to `process` (any process when 0).
std::vector<HWND> windowsTitledText1(DWORD process) {
    struct Search {
        std::wstring title;
        DWORD process;
        std::vector<HWND> found;
    } search{wide(findMessageText(1)), process, {}};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t title[256] = {};
            ::GetWindowTextW(window, title, 256);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (s->title == title && (s->process == 0 || s->process == owner)) {
                s->found.push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND waitForWindowTitledText1(DWORD process) {
    for (DWORD waited = 0; waited < kTimeoutMs; waited += 100) {
        const std::vector<HWND> found = windowsTitledText1(process);
        if (!found.empty()) return found.front();
        ::Sleep(100);
    }
    return nullptr;
}

class Program {
public:
    Program() {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring commandLine = L"\"" OSKERIN_EXE L"\"";
        started_ = ::CreateProcessW(OSKERIN_EXE, commandLine.data(), nullptr, nullptr, FALSE, 0,
                                    nullptr, nullptr, &startup, &info_) != 0;
    }
    ~Program() {
        if (!started_) return;
        if (::WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(info_.hProcess, 99);
        }
        ::CloseHandle(info_.hThread);
        ::CloseHandle(info_.hProcess);
    }
    bool started() const { return started_; }
    DWORD id() const { return info_.dwProcessId; }
    // The exit status, or STILL_ACTIVE when the program did not end in time.
    DWORD waitForExit() const {
        ::WaitForSingleObject(info_.hProcess, kTimeoutMs);
        DWORD status = STILL_ACTIVE;
        ::GetExitCodeProcess(info_.hProcess, &status);
        return status;
    }

private:
    bool started_ = false;
    PROCESS_INFORMATION info_{};
};

TEST(OskerinStart, WithoutCardServiceReportsItAndASecondStartLeavesItToTheFirst) {
    Program first;
    ASSERT_TRUE(first.started());
    HWND box = waitForWindowTitledText1(first.id());
    ASSERT_NE(box, nullptr) << "no window titled text 1";

    // Wine's service answers SCARD_F_INTERNAL_ERROR: message 40, place code 1, OK only.
    wchar_t body[1024] = {};
    ::GetDlgItemTextW(box, kMessageBoxText, body, 1024);
    const std::wstring text(body);
    const std::wstring lastLine = L"（0x00000001:0x80100001）";
    ASSERT_GE(text.size(), lastLine.size());
    EXPECT_EQ(text.substr(text.size() - lastLine.size()), lastLine) << "not message 40";
    EXPECT_EQ(text.substr(0, 10), wide(findMessageText(40)).substr(0, 10));
    EXPECT_NE(::GetDlgItem(box, IDOK), nullptr);
    EXPECT_EQ(::GetDlgItem(box, IDRETRY), nullptr);

    // A second start finds the box by its caption, raises it and ends without a box of its own.
    {
        Program second;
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
