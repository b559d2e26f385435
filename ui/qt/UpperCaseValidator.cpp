/*
 * Upper-cases a line edit's input in two places: the event filter rewrites key presses and
 * input-method commits before the field sees them, by sending the field an upper-cased copy and
 * swallowing the original, and validate() upper-cases whatever text still reaches the field by
 * other ways. Both go through toUpperInPlace, which keeps the length, so the field's limit and
 * cursor position stay valid.
 */
#include "UpperCaseValidator.h"

#include <QChar>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QString>

namespace {

// Simple (one-to-one) case mapping, character by character, so the length never changes and
// the field's limit holds ("ß" stays as it is rather than becoming "SS"). Characters outside
// the basic plane are left as they are. True when something changed.
bool toUpperInPlace(QString& text) {
    bool changed = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSurrogate()) {
            continue;
        }
        // A character whose upper case lies outside the basic plane would need two code units, so
        // it is left as it is, like the surrogate halves above; "aß" becomes "Aß" and the call
        // returns true.
        const char32_t upper = QChar::toUpper(char32_t{c.unicode()});
        if (upper != c.unicode() && upper <= 0xFFFF) {
            text[i] = QChar(static_cast<char16_t>(upper));
            changed = true;
        }
    }
    return changed;
}

}  // namespace

UpperCaseValidator::UpperCaseValidator(QLineEdit* field) : QValidator(field) {
    field->setValidator(this);
    field->installEventFilter(this);
}

// Always Acceptable: the text is changed, never refused, and position needs no update because the
// length stays the same.
QValidator::State UpperCaseValidator::validate(QString& input, int& /*position*/) const {
    toUpperInPlace(input);
    return Acceptable;
}

bool UpperCaseValidator::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        QString text = key->text();
        if (toUpperInPlace(text)) {
            // The copy carries every field of the original except the text; when it passes through
            // this filter again its text is already upper case, so it goes on to the field.
            QKeyEvent upper(QEvent::KeyPress, key->key(), key->modifiers(), key->nativeScanCode(),
                            key->nativeVirtualKey(), key->nativeModifiers(), text,
                            key->isAutoRepeat(), key->count());
            QCoreApplication::sendEvent(watched, &upper);
            // The original is swallowed, but it reports what the field did with the copy, so
            // whoever sent it still sees whether it was handled.
            event->setAccepted(upper.isAccepted());
            return true;
        }
    } else if (event->type() == QEvent::InputMethod) {
        auto* input = static_cast<QInputMethodEvent*>(event);
        QString commit = input->commitString();
        if (toUpperInPlace(commit)) {
            QInputMethodEvent upper(input->preeditString(), input->attributes());
            upper.setCommitString(commit, input->replacementStart(), input->replacementLength());
            QCoreApplication::sendEvent(watched, &upper);
            event->setAccepted(upper.isAccepted());
            return true;
        }
    }
    return QValidator::eventFilter(watched, event);
}
