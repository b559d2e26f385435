#include "SecretFieldAccessibility.h"

#include <QAccessible>
#include <QLineEdit>
#include <QString>

namespace {

QAccessible::UpdateHandler previousHandler = nullptr;
bool installed = false;

void maskingHandler(QAccessibleEvent* event);

// The line edit an event is about, when it hides what it holds.
QLineEdit* hiddenField(QAccessibleEvent* event) {
    QObject* object = event->object();
    if (object == nullptr) {
        if (QAccessibleInterface* iface = event->accessibleInterface()) object = iface->object();
    }
    auto* field = qobject_cast<QLineEdit*>(object);
    return field != nullptr && field->echoMode() != QLineEdit::Normal ? field : nullptr;
}

QString masked(const QString& text) {
    return QString(text.size(), kSecretMaskCharacter);
}

void forward(QAccessibleEvent* event) {
    if (previousHandler != nullptr) {
        previousHandler(event);
        return;
    }
    // No handler before ours: Qt hands an event to the platform's accessibility only when no
    // handler is installed, so ours steps aside for the one call. Everything runs on the GUI
    // thread, and the platform sends the event on without raising another one.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(maskingHandler);
}

void maskingHandler(QAccessibleEvent* event) {
    QLineEdit* field = nullptr;
    switch (event->type()) {
        case QAccessible::TextInserted:
        case QAccessible::TextRemoved:
        case QAccessible::TextUpdated:
        case QAccessible::ValueChanged:
            field = hiddenField(event);
            break;
        default:
            // Focus, caret, selection, state and name changes carry no text of the field.
            break;
    }
    if (field == nullptr) {
        forward(event);
        return;
    }
    switch (event->type()) {
        case QAccessible::TextInserted: {
            const auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
            QAccessibleTextInsertEvent mask(field, e->changePosition(), masked(e->textInserted()));
            forward(&mask);
            break;
        }
        case QAccessible::TextRemoved: {
            const auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
            QAccessibleTextRemoveEvent mask(field, e->changePosition(), masked(e->textRemoved()));
            forward(&mask);
            break;
        }
        case QAccessible::TextUpdated: {
            const auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
            QAccessibleTextUpdateEvent mask(field, e->changePosition(), masked(e->textRemoved()),
                                            masked(e->textInserted()));
            forward(&mask);
            break;
        }
        default: {
            // A value change of a hidden field would carry its text; it goes out masked too.
            const auto* e = static_cast<QAccessibleValueChangeEvent*>(event);
            QAccessibleValueChangeEvent mask(field, QVariant(masked(e->value().toString())));
            forward(&mask);
            break;
        }
    }
}

}  // namespace

void installSecretFieldAccessibility() {
    if (installed) return;
    previousHandler = QAccessible::installUpdateHandler(maskingHandler);
    installed = true;
}
