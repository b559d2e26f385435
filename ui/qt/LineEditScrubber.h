#pragma once
// The copies a line edit makes of what it holds, wiped before Qt frees them. A QLineEdit keeps
// its text, a display copy of it that it replaces on every change, and an undo history with
// one entry for each character typed; Qt frees the old ones without overwriting them, and
// emptying the field only shortens the history in place. A scrubber attached to a field keeps
// a reference to the field's current text and display text, so that Qt cannot free them, and
// wipes each once the field has moved on; `scrub` empties the field and overwrites its undo
// history in place.

#include <QList>
#include <QObject>
#include <QString>

class QLineEdit;

class LineEditScrubber : public QObject {
public:
    // Entries of the undo history that `scrub` overwrites (and that the history is grown to
    // at once, so that it is not reallocated while the holder types): far more than a field
    // limited to 100 characters collects between two scrubs.
    static constexpr int kHistoryEntries = 1024;

    // Attaches to `field` as its child and scrubs it once.
    explicit LineEditScrubber(QLineEdit* field);
    LineEditScrubber(const LineEditScrubber&) = delete;
    LineEditScrubber& operator=(const LineEditScrubber&) = delete;
    ~LineEditScrubber() override;

    // Empties the field (the accessibility bus hears it emptied, as by any clear), wipes every
    // copy of its text held here, and overwrites the undo history with spaces, silently.
    void scrub();

private:
    void takeCopies();
    void retire(QString& text);
    // Wipes the old copies that nothing else holds any more.
    void wipeRetired();

    QLineEdit* field_;
    QString text_;
    QString shown_;
    QList<QString> retired_;
};
