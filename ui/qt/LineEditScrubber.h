#pragma once
// The copies a line edit makes of what it holds, wiped before Qt frees them. A QLineEdit keeps
// its text, a display copy of it that it replaces on every change, and an undo history with
// one entry for each character typed, erased or replaced; Qt frees the old ones without
// overwriting them, and emptying the field only shortens the history in place. A scrubber
// attached to a field keeps a reference to the field's current text and display text, and to
// the text of each key and input-method commit that reaches the field, so that Qt cannot free
// them, and wipes each once the field has moved on; `scrub` empties the field and overwrites
// its undo history in place.
//
// The history's storage holds kHistoryEntries entries; were it to outgrow them, Qt would move
// it and free the old storage unwiped. So the scrubber counts, before each event that may edit
// the field, the most entries that event can add, and before the count could pass the storage
// it renews the history: the text stays as it is (the same storage, no copy), the history is
// overwritten and starts empty, and the holder goes on typing. Only undo reaches no further
// back than that point.

#include <QList>
#include <QObject>
#include <QString>

class QLineEdit;

class LineEditScrubber : public QObject {
public:
    // Entries of the undo history that `scrub` overwrites (and that the history is grown to
    // at once, so that it is not reallocated while the holder types): far more than a field
    // of 100 characters collects while one response is typed.
    static constexpr int kHistoryEntries = 4096;

    // Attaches to `field` as its child and scrubs it once.
    explicit LineEditScrubber(QLineEdit* field);
    LineEditScrubber(const LineEditScrubber&) = delete;
    LineEditScrubber& operator=(const LineEditScrubber&) = delete;
    ~LineEditScrubber() override;

    // Empties the field (the accessibility bus hears it emptied, as by any clear), wipes every
    // copy of its text held here, and overwrites the undo history with spaces, silently.
    void scrub();

    // How many times the history was renewed while the holder typed (for tests).
    int renewals() const noexcept { return renewals_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void takeCopies();
    void retire(QString& text);
    // Holds a key's or a commit's text until nobody else does, then wipes it.
    void retireInput(const QString& text);
    // Wipes the old copies that nothing else holds any more.
    void wipeRetired();
    // Fills the history's first kHistoryEntries entries with spaces and empties it, silently
    // (the field is empty before and after).
    void overwriteHistory();
    // The most history entries `event` can add to the field (0 for events that edit nothing).
    int mostEntries(const QEvent* event) const;
    // Starts an empty history under the field's current text, its caret and selection kept.
    void renewHistory();

    QLineEdit* field_;
    QString text_;
    QString shown_;
    QList<QString> retired_;
    int entries_ = 0;  // at least as many as the history holds since it was last overwritten
    int renewals_ = 0;
};
