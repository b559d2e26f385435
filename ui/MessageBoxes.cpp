/*
 * Shows the workflow's message boxes through one helper. It builds a modal QMessageBox titled with
 * the Title message, with a plain-text body and an icon mapped from BoxIcon. It offers either Ok
 * alone or Retry and Cancel, and it blocks in exec until the box closes. The public functions
 * differ only in which text they load or format, which icon they choose and whether the answer is
 * used.
 */
#include "MessageBoxes.h"

#include <string>

#include <QMessageBox>
#include <QString>
#include <QWidget>

#include "MessageNumbers.h"
#include "Messages.h"
#include "WindowDecorations.h"

namespace {

QMessageBox::Icon toQtIcon(BoxIcon icon) {
    switch (icon) {
    case BoxIcon::Error:
        return QMessageBox::Critical;
    case BoxIcon::Warning:
        return QMessageBox::Warning;
    case BoxIcon::Information:
        return QMessageBox::Information;
    }
    // Reached only for a value outside the enum's cases.
    return QMessageBox::NoIcon;
}

// The texts come in the process's 8-bit encoding; Qt wants them as QString.
QString fromLocal(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// Shows a modal box and returns the standard button that closed it.
QMessageBox::StandardButton showBox(OwnerWindow owner, const std::string& body, BoxIcon icon,
                                    bool retryCancel) {
    // The owner is the dialog's window, handed to the workflow as an opaque handle.
    QMessageBox box(toQtIcon(icon), fromLocal(loadMessage(message::Title)), fromLocal(body),
                    QMessageBox::NoButton, static_cast<QWidget*>(owner));
    box.setObjectName(QString::fromLatin1(kMessageBoxObjectName));
    // Keeps text that contains angle brackets from being rendered as rich text.
    box.setTextFormat(Qt::PlainText);
    if (retryCancel) {
        box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Retry);
        // Escape and the close box choose Cancel.
        box.setEscapeButton(QMessageBox::Cancel);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
    }
    // Gives screen readers the box's title and body.
    box.setAccessibleName(box.windowTitle());
    box.setAccessibleDescription(box.text());
    keepUnmaximized(&box);
    makeRoomForTitle(box);
    const int result = box.exec();
    // exec returns the standard button that closed the box; Escape gives the escape button, Cancel
    // or Ok.
    return static_cast<QMessageBox::StandardButton>(result);
}

}  // namespace

void showMessage(OwnerWindow owner, std::uint32_t number, BoxIcon icon) {
    showBox(owner, loadMessage(number), icon, false);
}

void showCodeMessage(OwnerWindow owner, std::uint32_t number, std::uint32_t placeCode,
                     std::uint32_t errorValue) {
    showBox(owner, formatCodeMessage(number, placeCode, errorValue), BoxIcon::Error, false);
}

bool askRetryMessage(OwnerWindow owner, std::uint32_t number) {
    return showBox(owner, loadMessage(number), BoxIcon::Warning, true) == QMessageBox::Retry;
}

void showSuccessMessage(OwnerWindow owner) {
    showBox(owner, loadMessage(message::Unblocked), BoxIcon::Information, false);
}

void showAbortMessage() {
    // With no owner the box stands alone, and its code is the place code placeCodeOf gives for
    // DialogRunFailed.
    constexpr message::Number kAbort = message::DialogRunFailed;
    showBox(nullptr, formatCodeMessage(kAbort, message::placeCodeOf(kAbort)), BoxIcon::Error,
            false);
}
