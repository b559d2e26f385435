#include "UpperCaseValidator.h"

#include <QChar>
#include <QString>

QValidator::State UpperCaseValidator::validate(QString& input, int& /*position*/) const {
    // Simple (one-to-one) case mapping, character by character, so the length never changes
    // and the field's limit holds ("ß" stays as it is rather than becoming "SS"). Characters
    // outside the basic plane are left as they are.
    for (qsizetype i = 0; i < input.size(); ++i) {
        const QChar c = input.at(i);
        if (c.isSurrogate()) {
            continue;
        }
        const char32_t upper = QChar::toUpper(char32_t{c.unicode()});
        if (upper != c.unicode() && upper <= 0xFFFF) {
            input[i] = QChar(static_cast<char16_t>(upper));
        }
    }
    return Acceptable;
}
