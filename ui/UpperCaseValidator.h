#pragma once
// Turns letters into upper case as they are typed or pasted into a line edit.

#include <QValidator>

class UpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int& position) const override;
};
