/*
 * Converts dialog-unit coordinates to pixels: dialogBaseUnits measures the font once, and both
 * dialogUnitsToPixels overloads scale each coordinate through horizontal or vertical, which round
 * with scaleRounded.
 */
#include "DialogUnits.h"

#include <QFontMetrics>
#include <QString>

namespace {

// Rounds value·numerator/denominator to the nearest integer (non-negative inputs).
int scaleRounded(int value, int numerator, int denominator) {
    // Adding the denominator before dividing by twice it adds one half, so 10·7/4 gives (140+4)/8
    // = 18, rounding 17.5 up; the product is widened so it cannot overflow int.
    return static_cast<int>((static_cast<long long>(value) * numerator * 2 + denominator) /
                            (2LL * denominator));
}

int horizontal(int x, DialogBaseUnits units) {
    return scaleRounded(x, units.averageCharWidth, 4);
}

int vertical(int y, DialogBaseUnits units) {
    return scaleRounded(y, units.charHeight, 8);
}

}  // namespace

DialogBaseUnits dialogBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    static const QString letters =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    // Adding 26 before dividing by 52 rounds the average to the nearest pixel.
    const int average = (metrics.horizontalAdvance(letters) + 26) / 52;
    return {average > 0 ? average : 1, metrics.height() > 0 ? metrics.height() : 1};
}

QRect dialogUnitsToPixels(const dialog::DialogUnitRect& rect, DialogBaseUnits units) {
    const int left = horizontal(rect.x, units);
    const int top = vertical(rect.y, units);
    const int right = horizontal(rect.x + rect.width, units);
    const int bottom = vertical(rect.y + rect.height, units);
    return QRect(left, top, right - left, bottom - top);
}

QSize dialogUnitsToPixels(int width, int height, DialogBaseUnits units) {
    return QSize(horizontal(width, units), vertical(height, units));
}
