// Oskerin.exe started under Wine as a user starts it, and the boxes it shows, found by their
// caption (text 1). Shared by the tests that start the program.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "MessageTable.h"

namespace oskerin_windows {

constexpr DWORD kTimeoutMs = 30000;
constexpr int kMessageBoxText = 0xFFFF;  // the static control holding a box's body

inline std::wstring wide(const char16_t* text) {
    return text != nullptr ? std::wstring(reinterpret_cast<const wchar_t*>(text)) : std::wstring();
}

// Top-level windows titled text 1 that belong to `process` (any process when 0).
inline std::vector<HWND> windowsTitledText1(DWORD process) {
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

inline HWND waitForWindowTitledText1(DWORD process) {
    for (DWORD waited = 0; waited < kTimeoutMs; waited += 100) {
        const std::vector<HWND> found = windowsTitledText1(process);
        if (!found.empty()) return found.front();
        ::Sleep(100);
    }
    return nullptr;
}

// The body of a message box.
inline std::wstring boxText(HWND box) {
    wchar_t body[1024] = {};
    ::GetDlgItemTextW(box, kMessageBoxText, body, 1024);
    return body;
}

// Whether `text` is message 40 with place code 1 and SCARD_F_INTERNAL_ERROR, what Wine's
// own smart card service (a stub that cannot open a context) leads to.
inline bool isMessage40ForWineStub(const std::wstring& text) {
    const std::wstring lastLine = L"（0x00000001:0x80100001）";
    const std::wstring start = wide(findMessageText(40)).substr(0, 10);
    return text.size() >= lastLine.size() &&
           text.compare(text.size() - lastLine.size(), lastLine.size(), lastLine) == 0 &&
           text.compare(0, start.size(), start) == 0;
}

// A process started from `path`; ended when still running at destruction.
class Program {
public:
    explicit Program(const std::wstring& path) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring commandLine = L"\"" + path + L"\"";
        started_ = ::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                    nullptr, nullptr, &startup, &info_) != 0;
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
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
    DWORD waitForExit(DWORD timeoutMs = kTimeoutMs) const {
        ::WaitForSingleObject(info_.hProcess, timeoutMs);
        DWORD status = STILL_ACTIVE;
        ::GetExitCodeProcess(info_.hProcess, &status);
        return status;
    }

private:
    bool started_ = false;
    PROCESS_INFORMATION info_{};
};

}  // namespace oskerin_windows
