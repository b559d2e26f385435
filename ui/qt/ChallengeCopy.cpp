#include "ChallengeCopy.h"

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>

#include "Announcer.h"
#include "MessageNumbers.h"
#include "MessageTable.h"
#include "PinField.h"

namespace {

QString tableText(message::Number number) {
    const char16_t* text = findMessageText(number);
    return text != nullptr ? QString::fromUtf16(text) : QString();
}

}  // namespace

ChallengeCopy::ChallengeCopy(QDialog* dialog, QLabel* display, Announcer* announcer)
    : QObject(dialog), dialog_(dialog), display_(display), announcer_(announcer) {
    // The copy keys belong to a field with a selection; from anywhere else they copy the
    // challenge. (The response field leaves them to the dialog when it has no selection.)
    auto* copyKeys = new QShortcut(QKeySequence::Copy, dialog);
    connect(copyKeys, &QShortcut::activated, this, &ChallengeCopy::copyUnlessFieldSelection);
    // Ctrl+Shift+C copies it wherever the focus is; Alt+C already says it again.
    auto* anywhere = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), dialog);
    connect(anywhere, &QShortcut::activated, this, &ChallengeCopy::copy);

    display->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(display, &QWidget::customContextMenuRequested, this, &ChallengeCopy::showMenu);
}

void ChallengeCopy::copy() {
    // The clipboard only: the X11 selection is what the holder last selected, not ours.
    QGuiApplication::clipboard()->setText(display_->text(), QClipboard::Clipboard);
    announcer_->announce(tableText(message::ChallengeCopied));
}

void ChallengeCopy::copyUnlessFieldSelection() {
    const QWidget* focus = dialog_->focusWidget();
    if (const auto* pin = qobject_cast<const PinField*>(focus); pin && pin->hasSelectedText()) {
        return;  // a PIN field refuses the copy
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(focus); edit && edit->hasSelectedText()) {
        return;
    }
    copy();
}

void ChallengeCopy::showMenu(const QPoint& position) {
    QMenu menu(display_);
    menu.addAction(tableText(message::CopyChallenge), this, &ChallengeCopy::copy);
    menu.exec(display_->mapToGlobal(position));
}
