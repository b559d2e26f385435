#pragma once
// Turns letters into upper case as they are typed, committed by an input method or pasted into
// a line edit. Keys and input-method commits are upper-cased on their way into the field, so
// that the text the field holds never needs changing afterwards: a change made by the
// validator makes the field replace its whole text, freeing the old copy unwiped and telling
// the accessibility bus the whole text again. The validator itself stays for what comes in by
// other ways (pasting).

#include <QValidator>

class QLineEdit;

class UpperCaseValidator : public QValidator {
public:
    // Becomes the validator of `field` (its child) and watches the field's input.
    explicit UpperCaseValidator(QLineEdit* field);

    State validate(QString& input, int& position) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
