#pragma once
// Puts the challenge on the clipboard exactly as the display shows it ("0123 4567 89AB CDEF"),
// for a holder who talks to the help desk in a chat window: Ctrl+C (the platform's copy keys)
// when the focus is on no field with a selection, Ctrl+Shift+C from anywhere in the dialog, and
// the display's context menu, whose one entry says so in the tool's language. Each copy is
// announced ("copied"). Nothing but the challenge is ever put on the clipboard by the tool.

#include <QObject>

class Announcer;
class QDialog;
class QLabel;
class QPoint;

class ChallengeCopy : public QObject {
public:
    // Attaches to `dialog` (its parent) and its challenge `display`; copies are announced by
    // `announcer`.
    ChallengeCopy(QDialog* dialog, QLabel* display, Announcer* announcer);

    // Puts the displayed challenge on the clipboard and announces it.
    void copy();

private:
    void copyUnlessFieldSelection();
    void showMenu(const QPoint& position);

    QDialog* dialog_;
    QLabel* display_;
    Announcer* announcer_;
};
