#include "COskerinDlg.h"

#include <utility>

#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QString>

#include "Announcer.h"
#include "ChallengeCopy.h"
#include "DialogBuilder.h"
#include "DialogFonts.h"
#include "DialogTemplate.h"
#include "LineEditScrubber.h"
#include "MessageBoxes.h"
#include "MessageNumbers.h"
#include "PinField.h"
#include "ResponseClipboard.h"
#include "SecretText.h"
#include "SpokenText.h"
#include "TableText.h"
#include "WindowDecorations.h"

namespace {

constexpr int kResponseLimit = 100;

}  // namespace

COskerinDlg::COskerinDlg() : QDialog(nullptr) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    keepUnmaximized(this);
    const dialog::DialogTemplate& dialogTemplate = dialog::mainDialogTemplate();
    for (const BuiltControl& control :
         buildFromTemplate(*this, dialogTemplate, dialogFont(dialogTemplate))) {
        switch (control.id) {
        case dialog::kIdChallenge:
            challengeDisplay = static_cast<QLabel*>(control.widget);
            break;
        case dialog::kIdResponse:
            responseField = static_cast<QLineEdit*>(control.widget);
            break;
        case dialog::kIdNewPin:
            newPinField = static_cast<PinField*>(control.widget);
            break;
        case dialog::kIdConfirm:
            confirmField = static_cast<PinField*>(control.widget);
            break;
        case dialog::kIdCancel:
            exitButton = static_cast<QPushButton*>(control.widget);
            break;
        case dialog::kIdUnblock:
            unblockButton = static_cast<QPushButton*>(control.widget);
            break;
        case dialog::kIdClear:
            clearButton = static_cast<QPushButton*>(control.widget);
            break;
        default:
            break;
        }
    }
    // The response field is shown in clear, but what it held is wiped all the same: the
    // scrubber wipes its old copies and its undo history whenever the field is emptied.
    responseScrubber = new LineEditScrubber(responseField);
    // The texts that go with the challenge when it is announced: the instruction above it and
    // its label.
    instruction = findChild<QLabel*>(QStringLiteral("challengePrompt"))->text();
    challengeCaption = findChild<QLabel*>(QStringLiteral("challengeLabel"))->text();
    announcer = new Announcer(this);
    // Alt+C tells the challenge again wherever the focus is; the tab order stays as it is.
    auto* repeat = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_C), this);
    connect(repeat, &QShortcut::activated, this, [this] { announcer->announce(challengeSummary); });
    // The challenge goes to the clipboard as shown; pasted text enters the response field as
    // typed text would.
    new ChallengeCopy(this, challengeDisplay, announcer);
    new ResponseClipboard(responseField);

    appIcon = QIcon(QStringLiteral(":/oskerin/oskerin.ico"));
    setWindowIcon(appIcon);

    // The buttons work only in the shown dialog, which owns their boxes.
    connect(unblockButton, &QPushButton::clicked, this, [this] {
        MessageBoxes boxes(this);
        workflow.onUnblockClicked(*this, boxes);
    });
    connect(clearButton, &QPushButton::clicked, this, [this] {
        MessageBoxes boxes(this);
        workflow.onClearClicked(*this, boxes);
    });
    connect(exitButton, &QPushButton::clicked, this, &COskerinDlg::reject);
}

COskerinDlg::~COskerinDlg() {
    // Whatever way the dialog goes, the card is released before the workflow object, and what
    // the fields hold is wiped before the fields themselves are deleted.
    onDestroy();
    clearFields();
}

OskerinDlgModule::StepResult COskerinDlg::prepareCard(std::unique_ptr<CardPreparation> started) {
    MessageBoxes unowned;
    return workflow.prepareCard(*this, unowned, std::move(started));
}

void COskerinDlg::releaseCard() noexcept {
    workflow.releaseCard();
}

int COskerinDlg::runModal() {
    initDialog();
    const int result = exec();
    onDestroy();
    return result;
}

void COskerinDlg::initDialog() {
    initControls();
    // The first tab stop in template order starts with the focus.
    unblockButton->setFocus(Qt::OtherFocusReason);
}

void COskerinDlg::initControls() {
    setWindowTitle(tableText(message::Title));
    challengeFont = ::challengeFont(font());
    challengeDisplay->setFont(challengeFont);
    responseField->setMaxLength(kResponseLimit);
    // The PIN fields need nothing here: they show "*" for every character and hold up to
    // PinField::kMaxCharacters by themselves. The challenge is in the display already: the
    // start-up put it there.
}

void COskerinDlg::onDestroy() noexcept {
    workflow.onDestroy();
}

PinField* COskerinDlg::pinFieldFor(InputField field) const {
    switch (field) {
    case InputField::NewPin:
        return newPinField;
    case InputField::Confirmation:
        return confirmField;
    case InputField::Response:
        break;
    }
    return nullptr;
}

void COskerinDlg::clearFields() {
    responseScrubber->scrub();
    newPinField->clear();  // wiped in its secret block
    confirmField->clear();
}

void COskerinDlg::refreshChallenge(const char* challengeText) {
    // The workflow builds the challenge's shown form from hexadecimal digits and spaces only:
    // ASCII in every locale, read as such.
    const QString text = QString::fromLatin1(challengeText);
    challengeDisplay->setText(text);
    // Speech gets the challenge character by character (the display's name, read after its
    // label); braille and review get it as shown (its text).
    const QString spokenForm =
        QString::fromStdU16String(spoken::characterByCharacter(text.toStdU16String()));
    challengeDisplay->setAccessibleName(spokenForm);
    challengeSummary =
        instruction + QLatin1Char(' ') + challengeCaption + QLatin1Char(' ') + spokenForm;
    // A screen reader presents a dialog that becomes active with its description: Orca leaves
    // out the dialog's labels of fewer than three space-separated words, which is every
    // Japanese sentence, the instruction too. A new challenge comes from the announcer,
    // wherever the focus is.
    setAccessibleDescription(challengeSummary);
    if (isVisible()) announcer->announce(challengeSummary);
    clearFields();
}

void COskerinDlg::focusField(InputField field) {
    // Called right after a message box of ours has closed; without a window manager nothing
    // would hand the keyboard back to the dialog.
    activateWindow();
    if (PinField* pin = pinFieldFor(field)) {
        pin->setFocus(Qt::OtherFocusReason);
        pin->selectAll();  // also brings the caret into view
        return;
    }
    responseField->setFocus(Qt::OtherFocusReason);
    responseField->selectAll();
}

QV_BinaryBuffer COskerinDlg::readField(InputField field) {
    // A PIN goes from the field's secret block straight into the buffer's; the response's
    // text() shares the field's own buffer, and nothing is copied on its way into the block.
    if (const PinField* pin = pinFieldFor(field)) return pin->localBytes();
    return secretLocalBytes(responseField->text());
}

void COskerinDlg::endWithOk() {
    done(IDOK);
}

void COskerinDlg::endWithCancel() {
    done(IDCANCEL);
}

void COskerinDlg::reject() {
    done(IDCANCEL);
}
