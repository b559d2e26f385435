#include "PinKeystrokes.h"

#include <QApplication>
#include <QKeyEvent>

#include "PinField.h"
#include "SecureWipe.h"

namespace {

bool isControl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// A key that types (or, for a dead key, starts) a character: text and no command modifier.
bool typesCharacter(const QKeyEvent* key) {
    if (key->key() >= Qt::Key_Dead_Grave && key->key() <= Qt::Key_Dead_Longsolidusoverlay) {
        return true;
    }
    return !key->text().isEmpty() && !isControl(key->text().at(0).unicode()) &&
           !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

// Overwrites a key's text where it lies (static, read-only text is left alone).
void wipeText(const QString& text) {
    if (text.isEmpty() || !text.data_ptr().isMutable()) return;
    secureWipe(const_cast<QChar*>(text.constData()),
               static_cast<std::size_t>(text.size()) * sizeof(QChar));
}

}  // namespace

void PinKeystrokes::observe(const QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // The keys from the window system only (the bridge's own copies come back later).
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (!event->spontaneous() || key->isAutoRepeat()) return;
        const bool down = event->type() == QEvent::KeyPress;
        if (key->key() == Qt::Key_Insert) insertHeld_ = down;
        if (key->key() == Qt::Key_CapsLock) capsLockHeld_ = down;
        return;
    }
    case QEvent::ApplicationDeactivate:
        // Releases now go to another application.
        insertHeld_ = capsLockHeld_ = false;
        for (quint32& held : quietKeys_) held = 0;
        return;
    default:
        return;
    }
}

bool PinKeystrokes::releasesQuietKey(const QKeyEvent* key) {
    if (key->type() != QEvent::KeyRelease || key->nativeScanCode() == 0) return false;
    for (quint32& held : quietKeys_) {
        if (held == key->nativeScanCode()) {
            if (!key->isAutoRepeat()) held = 0;
            return true;
        }
    }
    return false;
}

bool PinKeystrokes::deliverQuietly(QObject* receiver, QEvent* event, bool& result) {
    observe(event);
    if (!event->spontaneous()) return false;
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!releasesQuietKey(key)) {
        if (insertHeld_ || capsLockHeld_) return false;  // the screen reader's command
        if (qobject_cast<PinField*>(QApplication::focusWidget()) == nullptr) return false;
        if (!typesCharacter(key)) return false;
        if (key->type() == QEvent::KeyPress && key->nativeScanCode() != 0) {
            // Its release goes quietly too, wherever the focus is by then.
            for (quint32& held : quietKeys_) {
                if (held == key->nativeScanCode()) break;
                if (held == 0) {
                    held = key->nativeScanCode();
                    break;
                }
            }
        }
    }

    // The copy shares the text: the field wipes it in place when it takes the characters.
    QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                   key->nativeVirtualKey(), key->nativeModifiers(), key->text(),
                   key->isAutoRepeat(), key->count(), key->device());
    copy.setTimestamp(key->timestamp());
    copy.setAccepted(key->isAccepted());
    result = QCoreApplication::sendEvent(receiver, &copy);
    key->setAccepted(copy.isAccepted());
    wipeText(copy.text());
    wipeText(key->text());
    return true;
}
