#pragma once
// The main dialog, made by the system's dialog manager from template 102: it shows the
// challenge for the help desk, takes the help desk's response and the new PIN twice, and
// hands its buttons to the workflow it holds. The workflow reaches the dialog only through
// DialogView, and shows its boxes through MessageBoxes.

#include <windows.h>

#include <array>
#include <memory>
#include <string>

#include "ChallengeClipboard.h"
#include "DialogView.h"
#include "OskerinDlgModule.h"
#include "SpokenStatics.h"

class COskerinDlg : public DialogView {
public:
    // `instance`: the module that holds template 102 and icon group 128.
    explicit COskerinDlg(HINSTANCE instance);
    COskerinDlg(const COskerinDlg&) = delete;
    COskerinDlg& operator=(const COskerinDlg&) = delete;
    // Releases whatever the workflow still holds (the window may never have existed).
    ~COskerinDlg() override;

    // The workflow's start-up sequence, before the window exists: kStepDone when a challenge
    // is ready (kept for the window). `started`: the first attempt's card side, already under
    // way. Its boxes have no owner.
    OskerinDlgModule::StepResult prepareCard(std::unique_ptr<CardPreparation> started = nullptr);
    // Runs the dialog modally: IDOK after a successful unblock, IDCANCEL for Exit, Escape, the
    // close box or a stopped restart, -1 when the window could not be made.
    INT_PTR doModal();

    // Registers the dialog's own window class (DialogWindowClass.h); doModal does it.
    static bool registerWindowClass(HINSTANCE instance);

    // DialogView. The fields are emptied so that their texts leave no copy in the controls;
    // a field is read in UTF-16 into a secret block and converted into another one. The
    // challenge is kept and shown when the window exists (at WM_INITDIALOG, before that).
    void refreshChallenge(const char* challengeText) override;
    void focusField(InputField field) override;
    QV_BinaryBuffer readField(InputField field) override;
    void endWithOk() override;
    void endWithCancel() override;

private:
    static INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    BOOL onInitDialog();
    void initControls();
    BOOL onPaint();
    void onCommand(int id);
    void onDestroy() noexcept;
    // Shows challenge_ in the display and empties the three fields.
    void showChallenge();
    // EN_CHANGE of field `id`: keeps the longest text each field has held since it was last
    // emptied, which is how far its undo history may reach.
    void noteFieldLength(int id);
    // Empties the three fields, each overwritten as far as its longest text reached.
    void emptyFields() noexcept;

    HINSTANCE instance_;
    HICON appIcon = nullptr;
    HWND window_ = nullptr;
    HFONT challengeFont = nullptr;
    std::string challenge_;  // as the workflow last gave it
    std::array<int, 3> longestText_{};  // of the response, new PIN and confirmation fields
    SpokenStatics spokenStatics;  // the challenge and the banner as speech should hear them
    ChallengeClipboard challengeClipboard;  // the challenge's copy keys and menu
    OskerinDlgModule workflow;
};
