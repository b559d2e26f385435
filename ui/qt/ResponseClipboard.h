#pragma once
// The response field and the clipboard. What is pasted (the paste keys, the context menu's
// paste, the X11 selection's middle click, a drop) enters the field as typing would have given
// it (normalisePastedText: tabs, line ends, no-break and zero-width spaces, full-width forms,
// lower case), through a copy of our own that is wiped afterwards. The field's text never goes
// the other way: copy and cut do nothing, and the context menu offers neither; with no
// selection the copy keys are left to the dialog, which copies the challenge. On X11 the text
// selected in the field is not offered as the selection either.

#include <QClipboard>
#include <QObject>

class QLineEdit;
class QPoint;

class ResponseClipboard : public QObject {
public:
    // Attaches to `field` as its child and event filter.
    explicit ResponseClipboard(QLineEdit* field);

    // Inserts the text of the clipboard `mode` at the caret, normalised.
    void paste(QClipboard::Mode mode);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Inserts `text` normalised, in place, and wipes it.
    void insertNormalised(QString& text);
    void showMenu(const QPoint& globalPosition);

    QLineEdit* field_;
};
