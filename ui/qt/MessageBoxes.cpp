#include "MessageBoxes.h"

#include <map>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QIcon>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "MessageNumbers.h"
#include "TableText.h"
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
    return QMessageBox::NoIcon;
}

// One icon of each standard button for the whole run. The style makes a new icon for every
// button it creates, and Qt's pixmap cache keeps each icon's drawn pixmaps under a key of that
// icon's own until the cache's 10 MB limit: with fresh icons every box would leave about a
// kilobyte behind. A child of the application holds them, so they go before it does.
class SharedButtonIcons : public QObject {
public:
    using QObject::QObject;

    // The icon `which` had on its first box; `fresh` becomes it the first time.
    const QIcon& icon(QMessageBox::StandardButton which, const QIcon& fresh) {
        QIcon& kept = icons_[which];
        if (kept.isNull()) kept = fresh;
        return kept;
    }

private:
    std::map<QMessageBox::StandardButton, QIcon> icons_;
};

void shareButtonIcons(QMessageBox& box) {
    static QPointer<SharedButtonIcons> shared;
    if (shared.isNull()) shared = new SharedButtonIcons(QCoreApplication::instance());
    for (QAbstractButton* button : box.buttons()) {
        if (button->icon().isNull()) continue;  // the style gives its buttons no icons
        button->setIcon(shared->icon(box.standardButton(button), button->icon()));
    }
}

// Shows a modal box and returns the standard button that closed it.
QMessageBox::StandardButton showBox(QWidget* owner, const QString& body, BoxIcon icon,
                                    bool retryCancel) {
    QMessageBox box(toQtIcon(icon), tableText(message::Title), body,
                    QMessageBox::NoButton, owner);
    box.setObjectName(QString::fromLatin1(kMessageBoxObjectName));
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
    shareButtonIcons(box);
    box.setAccessibleName(box.windowTitle());
    box.setAccessibleDescription(box.text());
    keepUnmaximized(&box);
    makeRoomForTitle(box);
    const int result = box.exec();
    return static_cast<QMessageBox::StandardButton>(result);
}

}  // namespace

void showMessage(QWidget* owner, message::Number number, BoxIcon icon) {
    showBox(owner, tableText(number), icon, false);
}

void showCodeMessage(QWidget* owner, message::Number failure, std::uint32_t errorValue) {
    showBox(owner, failureText(failure, errorValue), BoxIcon::Error, false);
}

bool askRetryMessage(QWidget* owner, message::Number number) {
    return showBox(owner, tableText(number), BoxIcon::Warning, true) == QMessageBox::Retry;
}

void showSuccessMessage(QWidget* owner) {
    showBox(owner, tableText(message::Unblocked), BoxIcon::Information, false);
}

void showAbortMessage() {
    showBox(nullptr, failureText(message::DialogRunFailed), BoxIcon::Error, false);
}

void MessageBoxes::showMessage(message::Number number, BoxIcon icon) {
    ::showMessage(owner_, number, icon);
}

void MessageBoxes::showCodeMessage(message::Number failure, std::uint32_t errorValue) {
    ::showCodeMessage(owner_, failure, errorValue);
}

bool MessageBoxes::askRetryMessage(message::Number number) {
    return ::askRetryMessage(owner_, number);
}

void MessageBoxes::showSuccessMessage() {
    ::showSuccessMessage(owner_);
}
