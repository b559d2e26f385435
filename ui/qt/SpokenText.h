#pragma once
// Texts as assistive technology should hear them: a code read out character by character in
// its groups, and a banner's words without the characters that only decorate it.

#include <QString>

// "3C9A 07F1 2B4D E568" -> "3 C 9 A, 0 7 F 1, 2 B 4 D, E 5 6 8": every character a word of its
// own, so that a speech synthesizer (Japanese or English) spells rather than pronounces it,
// and a comma after each group, so that it pauses where the display leaves a gap.
QString characterByCharacter(const QString& grouped);

// The text without box-drawing, block and geometric-shape characters (a row of "■" framing a
// heading), spaces (U+3000 too) collapsed and trimmed. A text without such characters is
// returned unchanged.
QString withoutDecoration(const QString& text);
