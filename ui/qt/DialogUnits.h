#pragma once
// Dialog units to pixels, the way a dialog template is laid out: one horizontal unit is a
// quarter of the dialog font's average character width, one vertical unit an eighth of its
// character height. Laying the template out with the font's own metrics keeps positions and
// proportions at any font size and screen scale.

#include <QFont>
#include <QRect>
#include <QSize>

#include "DialogTemplate.h"

struct DialogBaseUnits {
    int averageCharWidth;  // pixels
    int charHeight;        // pixels
};

// Base units of `font`: the average advance of the 52 Latin letters (rounded) and the
// character cell height.
DialogBaseUnits dialogBaseUnits(const QFont& font);

// Edges are converted one by one (rounded to the nearest pixel), so controls that touch in
// dialog units touch in pixels too.
QRect dialogUnitsToPixels(const dialog::DialogUnitRect& rect, DialogBaseUnits units);
QSize dialogUnitsToPixels(int width, int height, DialogBaseUnits units);
