// oskerin-probe.exe: reads Oskerin.exe's windows from beside it, for the end-to-end run under
// Wine, where no screen reader reaches the Win32 controls. Texts are printed in UTF-8.
//
//   oskerin-probe challenge        the challenge shown by the main dialog
//   oskerin-probe message          the text of the open message box
//   oskerin-probe title            the main dialog's title
//   oskerin-probe caption          the open message box's title
//   oskerin-probe press ID         presses button ID of the open message box (IDOK 1,
//                                  IDCANCEL 2, IDRETRY 4)
//   oskerin-probe focus ID         moves the main dialog's focus to control ID and returns
//                                  once it is there
//   oskerin-probe foreground       whether the main dialog is the foreground window
//   oskerin-probe focused          the main dialog's focused control: "ID START END LENGTH",
//                                  its id, selection and text length
//   oskerin-probe string N EXE     text N of EXE's string table
//   oskerin-probe accessible       what assistive technology gets from the main dialog's
//                                  controls, as a screen reader asks for it (the client
//                                  object of each control's window): one line per control in
//                                  template order, "ID<TAB>NAME<TAB>VALUE" (a refused
//                                  answer as "!" and its HRESULT)
//   oskerin-probe text ID          the text of the main dialog's control ID, its UTF-8 bytes
//                                  in hexadecimal (so that blanks and line ends stay exact)
//   oskerin-probe rect ID          where control ID is on the screen: "X Y WIDTH HEIGHT"
//   oskerin-probe clipboard        the clipboard's text (CF_UNICODETEXT), in hexadecimal
//                                  as text gives it
//   oskerin-probe put-clipboard HEX  puts the text whose UTF-8 bytes HEX gives on the
//                                  clipboard, as another program's copy does
//   oskerin-probe namechange ID S  waits up to S seconds for the main dialog to raise a name
//                                  change on the client object of control ID; prints
//                                  "watching" once it listens
//   oskerin-probe serve            answers the questions above but namechange, one a line on
//                                  stdin ("focused", "string 10 Z:\path\Oskerin.exe"), each
//                                  with one line on stdout: "ok " and the text (backslash, CR
//                                  and LF written \\, \r, \n), or "no" when the window or text
//                                  is not there ("error ..." for an unknown question);
//                                  "ready" first. One Wine process start for a whole
//                                  scenario in place of one a question.
// Exit status 1 when the window or text is not there.

#include <windows.h>
#include <oleacc.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "resource.h"

namespace {
// Wine's and Windows' message boxes show their text in a static control with this id.
constexpr int kMessageBoxText = 0xFFFF;

std::string utf8(const wchar_t* text, int length) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

std::string windowText(HWND window) {
    wchar_t text[2048] = {};
    const int length = ::GetWindowTextW(window, text, 2048);
    return utf8(text, length);
}

struct Search {
    bool mainDialog;
    HWND found;
};

BOOL CALLBACK visit(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    // The main dialog has a window class of its own, the boxes the system's dialog class.
    char className[64] = {};
    ::GetClassNameA(window, className, sizeof className);
    if (!::IsWindowVisible(window)) return TRUE;
    const bool isMain = ::GetDlgItem(window, IDC_CHALLENGE) != nullptr;
    const bool isBox = std::strcmp(className, "#32770") == 0 &&
                       ::GetDlgItem(window, kMessageBoxText) != nullptr;
    if ((search->mainDialog && isMain) || (!search->mainDialog && isBox && !isMain)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND find(bool mainDialog) {
    Search search{mainDialog, nullptr};
    ::EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// An HRESULT as "!0x80070005".
std::string refusal(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "!0x%08lx", static_cast<unsigned long>(result));
    return text;
}

// The BSTR's text, freed, or the refusal; tabs and line breaks as spaces, so that each control
// keeps one line.
std::string taken(HRESULT result, BSTR text) {
    std::string out = FAILED(result) ? refusal(result)
                      : text != nullptr ? utf8(text, static_cast<int>(::SysStringLen(text)))
                                        : std::string();
    for (char& c : out) {
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    }
    ::SysFreeString(text);
    return out;
}

BOOL CALLBACK describeControl(HWND control, LPARAM parameter) {
    auto* lines = reinterpret_cast<std::string*>(parameter);
    IAccessible* object = nullptr;
    std::string name, value;
    // The id from the declaration: MinGW's import library links a jump stub for IID_IAccessible.
    const HRESULT found =
        ::AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT),
                                     __uuidof(IAccessible), reinterpret_cast<void**>(&object));
    if (SUCCEEDED(found) && object != nullptr) {
        VARIANT self;
        ::VariantInit(&self);
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR text = nullptr;
        HRESULT result = object->get_accName(self, &text);
        name = taken(result, text);
        text = nullptr;
        result = object->get_accValue(self, &text);
        value = taken(result, text);
        object->Release();
    } else {
        name = value = refusal(found);
    }
    *lines += std::to_string(::GetDlgCtrlID(control)) + "\t" + name + "\t" + value + "\n";
    return TRUE;
}

// The control whose name change is awaited, and whether it came.
HWND watchedControl = nullptr;
bool nameChanged = false;

void CALLBACK onWinEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD,
                         DWORD) {
    if (event == EVENT_OBJECT_NAMECHANGE && window == watchedControl && object == OBJID_CLIENT &&
        child == CHILDID_SELF) {
        nameChanged = true;
    }
}

// One question's answer: what the command prints, or nothing (exit status 1) when the window
// or text is not there.
struct Answer {
    bool found;
    std::string text;
};

Answer found(std::string text = {}) { return {true, std::move(text)}; }
Answer missing() { return {false, {}}; }
Answer line(const std::string& text) { return found(text + "\n"); }

// The bytes of `text` as hexadecimal digits, on a line.
Answer hexLine(const std::string& text) {
    std::string digits;
    char pair[3];
    for (const unsigned char c : text) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        digits += pair;
    }
    return line(digits);
}

Answer ask(const std::vector<std::string>& words) {
    const std::string command = words.empty() ? "" : words[0];
    const std::size_t count = words.size();
    if (command == "challenge" && count == 1) {
        const HWND dialog = find(true);
        return dialog ? line(windowText(::GetDlgItem(dialog, IDC_CHALLENGE))) : missing();
    }
    if (command == "message" && count == 1) {
        const HWND box = find(false);
        return box ? line(windowText(::GetDlgItem(box, kMessageBoxText))) : missing();
    }
    if ((command == "title" || command == "caption") && count == 1) {
        const HWND window = find(command == "title");
        return window ? line(windowText(window)) : missing();
    }
    if (command == "press" && count == 2) {
        const HWND box = find(false);
        const HWND button = box ? ::GetDlgItem(box, std::atoi(words[1].c_str())) : nullptr;
        if (!button) return missing();
        ::PostMessageA(button, BM_CLICK, 0, 0);
        return found();
    }
    if (command == "focus" && count == 2) {
        const HWND dialog = find(true);
        const HWND control = dialog ? ::GetDlgItem(dialog, std::atoi(words[1].c_str())) : nullptr;
        if (!control) return missing();
        // The dialog's own thread moves the focus, as it does for Tab; SendMessage returns
        // when it has done so, and that thread's focus is then read back.
        DWORD_PTR ignored = 0;
        if (!::SendMessageTimeoutA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE,
                                   SMTO_ABORTIFHUNG, 5000, &ignored)) {
            return missing();
        }
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        const bool focused =
            ::GetGUIThreadInfo(::GetWindowThreadProcessId(dialog, nullptr), &info) &&
            info.hwndFocus == control;
        return focused ? found() : missing();
    }
    if (command == "foreground" && count == 1) {
        const HWND dialog = find(true);
        return dialog && ::GetForegroundWindow() == dialog ? found() : missing();
    }
    if (command == "focused" && count == 1) {
        const HWND dialog = find(true);
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (!dialog || !::GetGUIThreadInfo(::GetWindowThreadProcessId(dialog, nullptr), &info) ||
            !info.hwndFocus || ::GetParent(info.hwndFocus) != dialog) {
            return missing();
        }
        // Asked with no pointers, EM_GETSEL answers start and end in one value.
        const auto selection = static_cast<DWORD>(::SendMessageW(info.hwndFocus, EM_GETSEL, 0, 0));
        // The text's length as the edit control tells it: another process is not given the
        // text (nor its length) of a password field.
        const auto length = static_cast<int>(::SendMessageW(info.hwndFocus, EM_LINELENGTH, 0, 0));
        char text[64];
        std::snprintf(text, sizeof text, "%d %u %u %d", ::GetDlgCtrlID(info.hwndFocus),
                      static_cast<unsigned>(LOWORD(selection)), static_cast<unsigned>(HIWORD(selection)),
                      length);
        return line(text);
    }
    if (command == "string" && count == 3) {
        const HMODULE exe = ::LoadLibraryExA(words[2].c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (!exe) return missing();
        const wchar_t* text = nullptr;
        const int length = ::LoadStringW(exe, static_cast<UINT>(std::atoi(words[1].c_str())),
                                         reinterpret_cast<LPWSTR>(&text), 0);
        Answer answer = length > 0 ? line(utf8(text, length)) : missing();
        ::FreeLibrary(exe);
        return answer;
    }
    if ((command == "text" || command == "rect") && count == 2) {
        const HWND dialog = find(true);
        const HWND control = dialog ? ::GetDlgItem(dialog, std::atoi(words[1].c_str())) : nullptr;
        if (!control) return missing();
        if (command == "text") {
            // GetWindowText does not ask a control of another process: WM_GETTEXT does.
            wchar_t text[2048] = {};
            DWORD_PTR length = 0;
            if (!::SendMessageTimeoutW(control, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text),
                                       SMTO_ABORTIFHUNG, 5000, &length)) {
                return missing();
            }
            return hexLine(utf8(text, static_cast<int>(length)));
        }
        RECT shown{};
        if (!::GetWindowRect(control, &shown)) return missing();
        char text[64];
        std::snprintf(text, sizeof text, "%ld %ld %ld %ld", static_cast<long>(shown.left),
                      static_cast<long>(shown.top), static_cast<long>(shown.right - shown.left),
                      static_cast<long>(shown.bottom - shown.top));
        return line(text);
    }
    if (command == "clipboard" && count == 1) {
        if (!::OpenClipboard(nullptr)) return missing();
        Answer answer = missing();
        if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
            if (const auto* text = static_cast<const wchar_t*>(::GlobalLock(data))) {
                answer = hexLine(utf8(text, static_cast<int>(std::wcslen(text))));
                ::GlobalUnlock(data);
            }
        }
        ::CloseClipboard();
        return answer;
    }
    if (command == "put-clipboard" && count == 2) {
        std::string bytes;
        for (std::size_t i = 0; i + 1 < words[1].size(); i += 2) {
            bytes += static_cast<char>(std::strtol(words[1].substr(i, 2).c_str(), nullptr, 16));
        }
        const int units = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(),
                                                static_cast<int>(bytes.size()), nullptr, 0);
        HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, (static_cast<SIZE_T>(units) + 1) * sizeof(wchar_t));
        if (!memory) return missing();
        auto* text = static_cast<wchar_t*>(::GlobalLock(memory));
        ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text, units);
        text[units] = L'\0';
        ::GlobalUnlock(memory);
        // The clipboard takes data only from an owner window; one that goes at once leaves
        // the data with the system (the probe pumps no messages to answer for it later).
        const HWND owner = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                             nullptr, nullptr, nullptr);
        const bool opened = owner && ::OpenClipboard(owner);
        const bool put = opened && ::EmptyClipboard() &&
                         ::SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
        if (opened) ::CloseClipboard();
        if (owner) ::DestroyWindow(owner);
        if (!put) ::GlobalFree(memory);
        return put ? found() : missing();
    }
    if (command == "accessible" && count == 1) {
        const HWND dialog = find(true);
        if (!dialog || FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return missing();
        // The dialog's children in the order they were made, which is the template's.
        std::string lines;
        ::EnumChildWindows(dialog, describeControl, reinterpret_cast<LPARAM>(&lines));
        ::CoUninitialize();
        return found(lines);
    }
    return {false, "usage"};
}

bool isUsage(const Answer& answer) { return !answer.found && answer.text == "usage"; }

// Waits up to `seconds` for the main dialog to raise a name change on the client object of
// control `id`; prints "watching" once it listens. Exit status 0 when it came.
int watchNameChange(int id, unsigned long long seconds) {
    const HWND dialog = find(true);
    watchedControl = dialog ? ::GetDlgItem(dialog, id) : nullptr;
    if (!watchedControl) return 1;
    DWORD process = 0;
    ::GetWindowThreadProcessId(dialog, &process);
    // Out of context: the events come to this thread as messages.
    const HWINEVENTHOOK hook =
        ::SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr, onWinEvent,
                          process, 0, WINEVENT_OUTOFCONTEXT);
    if (!hook) return 1;
    std::fputs("watching\n", stdout);
    std::fflush(stdout);
    const ULONGLONG deadline = ::GetTickCount64() + 1000ULL * seconds;
    while (!nameChanged && ::GetTickCount64() < deadline) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    }
    ::UnhookWinEvent(hook);
    return nameChanged ? 0 : 1;
}

// The answers of `serve`: "ok " and the text with backslash, CR and LF escaped (\\, \r, \n),
// or "no" when the window or text is not there.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// One question a line on stdin ("string N EXE": EXE is the rest of the line), one answer a
// line on stdout, until stdin ends. Prints "ready" first.
int serve() {
    // No CR LF translation either way: the lines are the driver's.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    std::string question;
    for (int c; (c = std::fgetc(stdin)) != EOF;) {
        if (c != '\n') {
            question += static_cast<char>(c);
            continue;
        }
        if (!question.empty() && question.back() == '\r') question.pop_back();
        std::vector<std::string> words;
        std::size_t at = 0;
        while (at <= question.size()) {
            // The third word of "string N EXE" is the rest of the line: a path may hold spaces.
            const bool rest = words.size() == 2 && words[0] == "string";
            const std::size_t space = rest ? std::string::npos : question.find(' ', at);
            words.push_back(question.substr(at, space == std::string::npos ? space : space - at));
            if (space == std::string::npos) break;
            at = space + 1;
        }
        const Answer answer = ask(words);
        const std::string reply = isUsage(answer) ? "error unknown question: " + question
                                  : answer.found  ? "ok " + escaped(answer.text)
                                                  : "no";
        std::fwrite(reply.data(), 1, reply.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        question.clear();
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc >= 2 ? argv[1] : "";
    if (command == "serve" && argc == 2) return serve();
    if (command == "namechange" && argc == 4) {
        return watchNameChange(std::atoi(argv[2]), std::strtoull(argv[3], nullptr, 10));
    }
    const Answer answer = ask(std::vector<std::string>(argv + 1, argv + argc));
    if (isUsage(answer)) {
        std::fprintf(stderr, "usage: oskerin-probe challenge | message | title | caption | press ID | focus ID | "
                             "focused | foreground | string N EXE | accessible | "
                             "namechange ID SECONDS | serve\n");
        return 2;
    }
    if (!answer.found) return 1;
    std::fwrite(answer.text.data(), 1, answer.text.size(), stdout);
    return 0;
}
