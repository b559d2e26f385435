#pragma once
// The main dialog: built from dialog template 102, it shows the challenge for the help desk,
// takes the help desk's response and the new PIN twice, and hands its buttons to the
// workflow it holds. The workflow reaches the dialog only through DialogView, and shows its
// boxes through MessageBoxes.

#include <QDialog>
#include <QFont>
#include <QIcon>

#include "DialogView.h"
#include "OskerinDlgModule.h"

class Announcer;
class QLabel;
class QLineEdit;
class QPushButton;
class LineEditScrubber;
class PinField;

class COskerinDlg : public QDialog, public DialogView {
public:
    // Results of the modal run.
    static constexpr int IDOK = 1;
    static constexpr int IDCANCEL = 2;

    // Builds the dialog and its controls from the template; shows nothing yet.
    COskerinDlg();
    COskerinDlg(const COskerinDlg&) = delete;
    COskerinDlg& operator=(const COskerinDlg&) = delete;
    ~COskerinDlg() override;

    // The workflow's start-up and tear-down on this dialog: kStepDone when a challenge is
    // ready and shown. `started`: the first attempt's card side, already under way. Its boxes
    // have no owner: the dialog is not shown yet.
    OskerinDlgModule::StepResult prepareCard(std::unique_ptr<CardPreparation> started = nullptr);
    void releaseCard() noexcept;

    // Initialises the dialog (title, fonts, limits), runs it
    // modally, then tears the card connection down whatever the ending. IDOK after a
    // successful unblock, IDCANCEL for Exit, Escape, the close box or a stopped restart; any
    // other value means the run ended in some other way.
    int runModal();

    // DialogView.
    void refreshChallenge(const char* challengeText) override;
    void focusField(InputField field) override;
    QV_BinaryBuffer readField(InputField field) override;
    void endWithOk() override;
    void endWithCancel() override;

    // Exit, Escape and the close box end the run with IDCANCEL.
    void reject() override;

private:
    void initDialog();
    void initControls();
    void onDestroy() noexcept;
    PinField* pinFieldFor(InputField field) const;  // null for the response
    // Empties the three fields and wipes what they held.
    void clearFields();

    QIcon appIcon;
    QLabel* challengeDisplay = nullptr;
    QLineEdit* responseField = nullptr;
    LineEditScrubber* responseScrubber = nullptr;  // a child of the response field
    PinField* newPinField = nullptr;
    PinField* confirmField = nullptr;
    QFont challengeFont;
    QString instruction;
    QString challengeCaption;
    QString challengeSummary;  // instruction, caption and the challenge as spoken
    Announcer* announcer = nullptr;
    QPushButton* exitButton = nullptr;
    QPushButton* unblockButton = nullptr;
    QPushButton* clearButton = nullptr;
    OskerinDlgModule workflow;
};
