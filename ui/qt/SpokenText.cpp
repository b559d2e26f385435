/*
 * Reshapes display texts for speech: a code spelled out group by group, and a banner stripped of
 * its box, block and shape characters.
 */
#include "SpokenText.h"

#include <QStringList>

QString characterByCharacter(const QString& grouped) {
    QStringList groups;
    // SkipEmptyParts drops the pieces left by doubled or edge spaces, so "AB  CD" gives "A B, C
    // D".
    for (const QString& group : grouped.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QStringList characters;
        for (const QChar c : group) characters << QString(c);
        groups << characters.join(QLatin1Char(' '));
    }
    return groups.join(QStringLiteral(", "));
}

namespace {

bool isDecoration(QChar c) {
    // Box Drawing (U+2500), Block Elements (U+2580) and Geometric Shapes (U+25A0), up to U+25FF.
    return c.unicode() >= 0x2500 && c.unicode() <= 0x25FF;
}

}  // namespace

QString withoutDecoration(const QString& text) {
    bool decorated = false;
    QString words;
    words.reserve(text.size());
    for (const QChar c : text) {
        if (isDecoration(c)) {
            decorated = true;
        } else {
            words.append(c);
        }
    }
    // simplified() closes the gaps the removed characters leave; undecorated text keeps its
    // spacing.
    return decorated ? words.simplified() : text;
}
