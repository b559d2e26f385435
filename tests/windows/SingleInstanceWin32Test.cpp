// The single running instance of Oskerin.exe against another program of the same desktop: a
// window titled text 1 that is not an Oskerin's (of the system's dialog class or even of the
// dialog's own class) is never raised in the running instance's place, and a start that finds
// the instance's mutex held but no Oskerin window says so with message 42; a mutex that cannot
// be made at all gives message 41. Each message is told by its place code.

// The template data names its style bits as windows.h does, which would turn them into
// macros: it comes first.
#include "DialogTemplate.h"
#include "InstanceName.h"
#include "MessageTable.h"

#include <windows.h>

#include <cwchar>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "OskerinWindows.h"

namespace {

using namespace oskerin_windows;

const wchar_t* ourDialogClass() {
    return reinterpret_cast<const wchar_t*>(dialog::mainDialogTemplate().windowClass);
}

// A visible top-level window of this test program titled text 1, of class `className`.
class ForeignWindow {
public:
    explicit ForeignWindow(const wchar_t* className) {
        const HINSTANCE instance = ::GetModuleHandleW(nullptr);
        if (!IS_INTRESOURCE(className)) {
            WNDCLASSEXW windowClass{};
            windowClass.cbSize = sizeof windowClass;
            windowClass.lpfnWndProc = ::DefWindowProcW;
            windowClass.hInstance = instance;
            windowClass.lpszClassName = className;
            ::RegisterClassExW(&windowClass);  // already there for a later case
        }
        const std::wstring title = wide(findMessageText(1));
        window_ = ::CreateWindowExW(0, className, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                    40, 40, 300, 200, nullptr, nullptr, instance, nullptr);
        ::SetForegroundWindow(window_);
        pump();
    }
    ForeignWindow(const ForeignWindow&) = delete;
    ForeignWindow& operator=(const ForeignWindow&) = delete;
    ~ForeignWindow() { ::DestroyWindow(window_); }
    HWND get() const { return window_; }

    // Answers what other programs send this thread's window meanwhile.
    static void pump() {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }

private:
    HWND window_ = nullptr;
};

// The exit status of `program`, this thread's windows answered meanwhile; STILL_ACTIVE when it
// did not end in time.
DWORD waitPumping(const Program& program) {
    for (DWORD waited = 0; waited < kTimeoutMs; waited += 50) {
        ForeignWindow::pump();
        const DWORD status = program.waitForExit(50);
        if (status != STILL_ACTIVE) return status;
    }
    return STILL_ACTIVE;
}

// The box `program` shows, this thread's windows answered meanwhile.
HWND waitForBoxOf(const Program& program) {
    for (DWORD waited = 0; waited < kTimeoutMs; waited += 50) {
        ForeignWindow::pump();
        const auto found = windowsTitledText1(program.id());
        if (!found.empty()) return found.front();
        ::Sleep(50);
    }
    return nullptr;
}

// Whether `text` is failure message `number` with place code `place` and error `error`.
::testing::AssertionResult isFailureMessage(const std::wstring& text, int number, DWORD place,
                                            DWORD error) {
    wchar_t codes[64];
    std::swprintf(codes, 64, L"（0x%08lx:0x%08lx）", static_cast<unsigned long>(place),
               static_cast<unsigned long>(error));
    const std::wstring start = wide(findMessageText(number)).substr(0, 10);
    const std::wstring end = codes;
    if (text.size() >= end.size() && text.compare(0, start.size(), start) == 0 &&
        text.compare(text.size() - end.size(), end.size(), end) == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "shown: " << ::testing::PrintToString(text);
}

// Starts Oskerin.exe, expects one box with `text`, closes it with OK and expects status 0.
void expectBoxThenEnd(const std::function<::testing::AssertionResult(const std::wstring&)>& text) {
    Program oskerin(OSKERIN_EXE);
    ASSERT_TRUE(oskerin.started());
    const HWND box = waitForBoxOf(oskerin);
    ASSERT_NE(box, nullptr) << "Oskerin.exe ended without a message";
    EXPECT_TRUE(text(boxText(box)));
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_EQ(waitPumping(oskerin), 0u);
}

TEST(SingleInstance, AnotherProgramsWindowOfTheTitleIsNotTheRunningInstance) {
    // Another program holds the instance's mutex and shows a window titled text 1.
    const HANDLE mutex = ::CreateMutexA(nullptr, TRUE, kInstanceName);
    ASSERT_NE(mutex, nullptr);
    ASSERT_NE(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "an Oskerin runs";
    const wchar_t* const classes[] = {MAKEINTRESOURCEW(0x8002), ourDialogClass()};
    for (const wchar_t* className : classes) {
        SCOPED_TRACE(IS_INTRESOURCE(className) ? "the system's dialog class" : "our dialog class");
        ForeignWindow foreign(className);
        ASSERT_NE(foreign.get(), nullptr);
        expectBoxThenEnd([](const std::wstring& text) {
            return isFailureMessage(text, 42, 3, ERROR_NOT_FOUND);
        });
        EXPECT_TRUE(::IsWindowVisible(foreign.get()));
    }
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
}

TEST(SingleInstance, ANameTakenByAnotherKindOfObjectGivesMessage41) {
    const HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, kInstanceName);
    ASSERT_NE(event, nullptr);
    expectBoxThenEnd([](const std::wstring& text) {
        return isFailureMessage(text, 41, 2, ERROR_INVALID_HANDLE);
    });
    ::CloseHandle(event);
}

// The running instance shows a box (Wine's own card service cannot open a context); another
// program's window of the title and of the dialog's class comes up above it. A second start
// raises the instance's box, not the other window, and ends silently.
TEST(SingleInstance, SecondStartRaisesTheInstanceAndNotAWindowOfTheSameTitle) {
    Program first(OSKERIN_EXE);
    ASSERT_TRUE(first.started());
    const HWND box = waitForBoxOf(first);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(isMessage40ForWineStub(boxText(box)));

    ForeignWindow foreign(ourDialogClass());
    ASSERT_NE(foreign.get(), nullptr);
    ASSERT_EQ(::GetForegroundWindow(), foreign.get());
    {
        Program second(OSKERIN_EXE);
        ASSERT_TRUE(second.started());
        EXPECT_EQ(waitPumping(second), 0u);
        EXPECT_TRUE(windowsTitledText1(second.id()).empty());
    }
    for (DWORD waited = 0; waited < kTimeoutMs && ::GetForegroundWindow() != box; waited += 50) {
        ForeignWindow::pump();
        ::Sleep(50);
    }
    EXPECT_EQ(::GetForegroundWindow(), box) << "the running instance's box was not raised";

    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_EQ(waitPumping(first), 0u);
}

}  // namespace
