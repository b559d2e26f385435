#pragma once
// The dialog's fonts: the template's font, and the larger font of the challenge display.

#include <QFont>

#include "DialogTemplate.h"

// The template's face at its point size, normal weight. Where the face is not installed
// (it is a Windows font), the nearest Japanese faces of the free desktops stand in, in order
// of likeness: proportional gothic faces first.
QFont dialogFont(const dialog::DialogTemplate& dialogTemplate);

// `base` with a character cell height (ascent plus descent) of 24 pixels, or the largest
// that does not exceed it, and medium weight; everything else as in `base`.
QFont challengeFont(const QFont& base);
