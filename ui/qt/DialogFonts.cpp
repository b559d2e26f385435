#include "DialogFonts.h"

#include <QFontMetrics>
#include <QString>
#include <QStringList>

namespace {

constexpr int kChallengeCellHeight = 24;

}  // namespace

QFont dialogFont(const dialog::DialogTemplate& dialogTemplate) {
    QFont font;
    font.setFamilies({QString::fromUtf16(dialogTemplate.fontFace),
                      QStringLiteral("IPAPGothic"),  // fonts-ipafont-gothic
                      QStringLiteral("Noto Sans CJK JP"), QStringLiteral("VL PGothic"),
                      QStringLiteral("TakaoPGothic"), QStringLiteral("IPAGothic")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(dialogTemplate.fontPointSize);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

QFont challengeFont(const QFont& base) {
    QFont font(base);
    font.setWeight(QFont::Medium);
    // Pixel size sets the em height; the cell is a little taller. Take the largest em whose
    // cell still fits.
    for (int pixels = kChallengeCellHeight; pixels > 1; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).height() <= kChallengeCellHeight) {
            break;
        }
    }
    return font;
}
