#pragma once
// What a screen reader hears from the dialog's statics. A static control's accessible name is
// its window text, which is what it draws: the banner would be read as a row of "black
// square"s and the challenge "3C9A 07F1 ..." as words. The statics concerned answer
// WM_GETOBJECT for their client object with the system's standard object, whose name is
// replaced by the form meant for speech (resources/strings/SpokenText.h, the rule the Qt front
// end follows): the challenge character by character in its groups, the banner its words
// only. The screen shows the same texts as before.

#include <windows.h>

class SpokenStatics {
public:
    SpokenStatics() = default;
    SpokenStatics(const SpokenStatics&) = delete;
    SpokenStatics& operator=(const SpokenStatics&) = delete;
    ~SpokenStatics();

    // Once the dialog's controls exist (WM_INITDIALOG), on the dialog's thread: control
    // `codeId` is named by its text read character by character, every other static whose
    // text has decoration by its words. Initialises COM on this thread, which handing an
    // object to another process needs.
    void attach(HWND dialog, int codeId);

    // Tells the assistive technology that follows it that the code's name changed (its text
    // was just replaced).
    void codeChanged() const;

private:
    HWND code_ = nullptr;
    bool comInitialised_ = false;
};
