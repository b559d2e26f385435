#include "Announcer.h"

#include <QLabel>

#include "AccessibleWidgets.h"

Announcer::Announcer(QWidget* parent) : QWidget() {
    installAccessibleWidgets();
    // Parented only once it is an Announcer, for the same reason as ReadoutLabel.
    setParent(parent);
    setObjectName(QStringLiteral("announcer"));
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 0, 0);
    message = new QLabel(this);
    message->setTextFormat(Qt::PlainText);
    message->setGeometry(0, 0, 0, 0);
    hide();
}

void Announcer::announce(const QString& text) {
    // Hidden first: appearing is what is announced, also when the text is the same as before.
    hide();
    message->setText(text);
    show();
}
