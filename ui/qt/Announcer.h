#pragma once
// Tells assistive technology something without moving the focus. Qt before 6.8 has no
// announcement event; what screen readers on Linux do present wherever the focus is, is a
// notification that appears. The announcer is such a notification: an empty-sized child of
// the dialog, nothing on screen, that appears again, with the text in it, for every
// announcement. Its label carries the text, so that a screen reader also shows it on a
// braille display.

#include <QString>
#include <QWidget>

class QLabel;

class Announcer : public QWidget {
public:
    explicit Announcer(QWidget* parent);

    void announce(const QString& text);

private:
    QLabel* message = nullptr;
};
