// The application icon embedded in the program: two images, 32×32 and 16×16, 16 colours.

#include <set>

#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QTest>

class ApplicationIconTest : public QObject {
    Q_OBJECT

private slots:
    // Reads each image of the embedded icon and checks three things: the image is square, it has
    // at most 16 distinct opaque colours, and it has at least one fully transparent pixel. The
    // sizes go into a set, so their order in the file does not matter, and a repeated size fails
    // the final comparison.
    void iconHoldsTwoSixteenColourImages() {
        QImageReader reader(QStringLiteral(":/oskerin/oskerin.ico"));
        QCOMPARE(reader.imageCount(), 2);
        std::set<int> sizes;
        for (int i = 0; i < reader.imageCount(); ++i) {
            QVERIFY(reader.jumpToImage(i));
            const QImage image = reader.read();
            QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
            QCOMPARE(image.width(), image.height());
            sizes.insert(image.width());
            std::set<QRgb> colours;
            bool transparent = false;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb pixel = image.pixel(x, y);
                    // Pixels with zero alpha are left out of the colour count, so the mask does
                    // not take up one of the 16 colours.
                    if (qAlpha(pixel) == 0) {
                        transparent = true;
                    } else {
                        colours.insert(pixel);
                    }
                }
            }
            QVERIFY(colours.size() <= 16);
            QVERIFY(transparent);  // the mask leaves the corners clear
        }
        QCOMPARE(sizes, (std::set<int>{16, 32}));
    }

    void dialogIconOffersBothSizes() {
        const QIcon icon(QStringLiteral(":/oskerin/oskerin.ico"));
        QVERIFY(!icon.isNull());
        // The icon must answer a request for each size with exactly that size.
        QCOMPARE(icon.actualSize(QSize(16, 16)), QSize(16, 16));
        QCOMPARE(icon.actualSize(QSize(32, 32)), QSize(32, 32));
    }
};

QTEST_MAIN(ApplicationIconTest)
#include "ApplicationIconTest.moc"
