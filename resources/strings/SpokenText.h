#pragma once
// Texts as assistive technology should hear them: a code read out character by character in
// its groups, and a banner's words without the characters that only decorate it. Both front
// ends give these forms as the accessible names of the statics concerned, so that a screen
// reader speaks them while the screen shows the text as it is. UTF-16, as the dialog's texts.

#include <string>
#include <string_view>

namespace spoken {

// "3C9A 07F1 2B4D E568" -> "3 C 9 A, 0 7 F 1, 2 B 4 D, E 5 6 8": every character a word of its
// own, so that a speech synthesizer (Japanese or English) spells rather than pronounces it,
// and a comma after each group, so that it pauses where the display leaves a gap. Groups are
// separated by spaces (U+0020); several spaces count as one.
std::u16string characterByCharacter(std::u16string_view grouped);

// The text without box-drawing, block and geometric-shape characters (U+2500 to U+25FF: a row
// of "■" framing a heading), its white space (U+3000 too) collapsed into single spaces and
// trimmed. A text without such characters is returned unchanged.
std::u16string withoutDecoration(std::u16string_view text);

}  // namespace spoken
