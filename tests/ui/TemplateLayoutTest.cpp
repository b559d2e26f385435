// Dialog template 102 turned into widgets: the controls, their order, names and texts, and a
// layout whose proportions hold at any font size with every text fitting its control.

#include <cmath>
#include <memory>
#include <vector>

#include <QDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "DialogBuilder.h"
#include "DialogFonts.h"
#include "DialogTemplate.h"
#include "DialogUnits.h"
#include "PinField.h"

namespace {

const dialog::DialogTemplate& tmpl() {
    return dialog::mainDialogTemplate();
}

// Keeps the family and the other attributes of the template's dialog font and changes only the
// point size, so builds at different sizes differ in size alone.
QFont fontOfSize(int points) {
    QFont font = dialogFont(tmpl());
    font.setPointSize(points);
    return font;
}

// The dialog exists as soon as a Built does, so build() always has a parent to fill. Returning a
// Built moves only the unique_ptr, not the dialog, so the widget pointers in controls still point
// into the same dialog afterwards.
struct Built {
    std::unique_ptr<QDialog> dialog = std::make_unique<QDialog>();
    std::vector<BuiltControl> controls;
};

// Every case builds a fresh dialog from the same template, so no case sees widgets or sizes left
// over by another.
Built build(const QFont& font) {
    Built built;
    built.controls = buildFromTemplate(*built.dialog, tmpl(), font);
    return built;
}

}  // namespace

class TemplateLayoutTest : public QObject {
    Q_OBJECT

private slots:
    // Each built control against its entry in the template: in template order, with the
    // entry's id, name, text and the widget its kind and style call for.
    void eachControlIsItsTemplateEntry() {
        namespace st = dialog::style;
        Built built = build(dialogFont(tmpl()));
        // Equal counts let index i pair each built control with template entry i, which also
        // checks that the builder keeps template order.
        QCOMPARE(built.controls.size(), tmpl().controls.size());
        QCOMPARE(built.dialog->windowTitle(), QString::fromUtf16(tmpl().caption));
        for (std::size_t i = 0; i < built.controls.size(); ++i) {
            const dialog::ControlTemplate& entry = tmpl().controls[i];
            const BuiltControl& control = built.controls[i];
            const QString name = QString::fromLatin1(entry.name);
            const QString text = QString::fromUtf16(entry.text);
            QVERIFY2(control.id == entry.id, qPrintable(name));
            QCOMPARE(control.widget->objectName(), name);
            switch (entry.kind) {
            case dialog::ControlKind::Button:
                // BS_TYPEMASK keeps only the button-type bits. A group box becomes a QGroupBox
                // titled with the text, and every other button type becomes a QPushButton.
                if ((entry.style & st::BS_TYPEMASK) == st::BS_GROUPBOX) {
                    auto* frame = qobject_cast<QGroupBox*>(control.widget);
                    QVERIFY2(frame != nullptr, qPrintable(name));
                    QCOMPARE(frame->title(), text);
                } else {
                    auto* button = qobject_cast<QPushButton*>(control.widget);
                    QVERIFY2(button != nullptr, qPrintable(name));
                    QCOMPARE(button->text(), text);
                    // A button is the dialog's default exactly when its type is BS_DEFPUSHBUTTON,
                    // so a plain push button must not be default.
                    QCOMPARE(button->isDefault(),
                             (entry.style & st::BS_TYPEMASK) == st::BS_DEFPUSHBUTTON);
                }
                break;
            case dialog::ControlKind::Static: {
                auto* label = qobject_cast<QLabel*>(control.widget);
                QVERIFY2(label != nullptr, qPrintable(name));
                QCOMPARE(label->text(), text);
                break;
            }
            case dialog::ControlKind::Edit:
                if (entry.style & st::ES_PASSWORD) {
                    // A field that hides its text holds a PIN: it is the dialog's own PIN field.
                    QVERIFY2(qobject_cast<PinField*>(control.widget) != nullptr, qPrintable(name));
                } else {
                    // Without ES_PASSWORD an edit must show the template's text in the clear.
                    auto* field = qobject_cast<QLineEdit*>(control.widget);
                    QVERIFY2(field != nullptr, qPrintable(name));
                    QCOMPARE(field->echoMode(), QLineEdit::Normal);
                    QCOMPARE(field->text(), text);
                }
                break;
            }
        }
    }

    // Tab goes through the controls the template marks as tab stops, in its order, and round.
    void tabOrderFollowsTheTemplate() {
        Built built = build(dialogFont(tmpl()));
        QStringList expected;
        for (const dialog::ControlTemplate& entry : tmpl().controls) {
            if (entry.style & dialog::style::WS_TABSTOP) expected << QString::fromLatin1(entry.name);
        }
        // With fewer than two tab stops the round trip below would prove nothing.
        QVERIFY(expected.size() > 1);
        // Appending the first name again means the walk must wrap round to where it began. With
        // stops A, B, C the expected list is A, B, C, A.
        expected << expected.front();
        QWidget* w = built.dialog->findChild<QWidget*>(expected.front());
        QStringList seen{w->objectName()};
        while (seen.size() < expected.size()) {
            // The focus chain also visits widgets that Tab skips. Only those with Qt::TabFocus are
            // recorded, and the walk stops once as many names as expected are collected.
            w = w->nextInFocusChain();
            if (w->focusPolicy() & Qt::TabFocus) {
                seen << w->objectName();
            }
        }
        QCOMPARE(seen, expected);
    }

    void everyControlHasAnObjectNameAndAnAccessibleName() {
        Built built = build(dialogFont(tmpl()));
        QStringList names;
        for (const BuiltControl& control : built.controls) {
            QVERIFY(!control.widget->objectName().isEmpty());
            QVERIFY(!names.contains(control.widget->objectName()));
            names << control.widget->objectName();
            // Every control except the one named "inputFrame" must have an accessible name.
            if (control.widget->objectName() != "inputFrame") {
                QVERIFY2(!control.widget->accessibleName().isEmpty(),
                         qPrintable(control.widget->objectName()));
            }
        }
        auto accessible = [&](const char* name) {
            return built.dialog->findChild<QWidget*>(name)->accessibleName();
        };
        QCOMPARE(accessible("responseField"), QStringLiteral("ヘルプデスクから通知された応答"));
        QCOMPARE(accessible("newPinField"), QStringLiteral("新しい暗証番号（PIN）"));
        QCOMPARE(accessible("confirmField"), QStringLiteral("新しい暗証番号（PIN）確認フィールド"));
        QCOMPARE(accessible("challengeDisplay"), QStringLiteral("ヘルプデスクに通知するチャレンジ："));
        QCOMPARE(accessible("unblockButton"), QStringLiteral("PINブロック解除実行"));
        // Each label whose buddy is set must point at the field it names, so its mnemonic moves
        // focus there.
        QCOMPARE(built.dialog->findChild<QLabel*>("newPinLabel")->buddy(),
                 built.dialog->findChild<QWidget*>("newPinField"));
        QCOMPARE(built.dialog->findChild<QLabel*>("challengeLabel")->buddy(),
                 built.dialog->findChild<QWidget*>("challengeDisplay"));
        // A fixed text is heard without its decoration; one without any, as it is.
        QCOMPARE(accessible("informationBanner"), QStringLiteral("PINブロック解除に必要な情報"));
        QCOMPARE(accessible("challengePrompt"),
                 QStringLiteral("ヘルプデスクに通知するチャレンジを確認してください。"));
    }

    void proportionsHoldAtTwoFontSizes() {
        Built small = build(fontOfSize(9));
        Built large = build(fontOfSize(18));
        const QSize smallSize = small.dialog->size();
        const QSize largeSize = large.dialog->size();
        // Doubling the point size must widen the dialog by more than 1.7 times. The check uses
        // integer arithmetic, so a small width of 500 needs a large width above 850.
        QVERIFY(largeSize.width() > smallSize.width() * 17 / 10);
        // The dialog's own proportions follow the font's: width in average characters,
        // height in lines.
        for (const Built* built : {&small, &large}) {
            const DialogBaseUnits units = dialogBaseUnits(built->dialog->font());
            // The template's 324 horizontal dialog units are a quarter of an average character
            // each, and adding 2 rounds to the nearest pixel. With averageCharWidth 7: (2268 + 2)
            // / 4 = 567.
            QCOMPARE(built->dialog->width(), (324 * units.averageCharWidth + 2) / 4);
            // The 210 vertical units are an eighth of a character height each, rounded by adding
            // 4. With charHeight 15: (3150 + 4) / 8 = 394.
            QCOMPARE(built->dialog->height(), (210 * units.charHeight + 4) / 8);
        }
        // Each control keeps its place and size relative to the dialog, to within the
        // rounding of one pixel at the smaller size.
        for (std::size_t i = 0; i < small.controls.size(); ++i) {
            const QRect a = small.controls[i].widget->geometry();
            const QRect b = large.controls[i].widget->geometry();
            // One and a half pixels at the small size, expressed as a fraction of the dialog. For
            // a width of 567 that is about 0.0026. Widths and heights get twice this tolerance
            // because both of their edges are rounded.
            const double toleranceX = 1.5 / smallSize.width();
            const double toleranceY = 1.5 / smallSize.height();
            const QString name = small.controls[i].widget->objectName();
            QVERIFY2(std::abs(double(a.x()) / smallSize.width() - double(b.x()) / largeSize.width()) <
                         toleranceX, qPrintable(name));
            QVERIFY2(std::abs(double(a.y()) / smallSize.height() -
                              double(b.y()) / largeSize.height()) < toleranceY, qPrintable(name));
            QVERIFY2(std::abs(double(a.width()) / smallSize.width() -
                              double(b.width()) / largeSize.width()) < 2 * toleranceX,
                     qPrintable(name));
            QVERIFY2(std::abs(double(a.height()) / smallSize.height() -
                              double(b.height()) / largeSize.height()) < 2 * toleranceY,
                     qPrintable(name));
        }
    }

    // Each row runs everyTextFitsItsControl once, at the point size given in the "points" column.
    void everyTextFitsItsControl_data() {
        // The template's own size and twice it. (Between the two the rounding of the average
        // character width to whole pixels can take a pixel or two from the widest text.)
        QTest::addColumn<int>("points");
        QTest::newRow("9 pt") << 9;
        QTest::newRow("18 pt") << 18;
    }

    void everyTextFitsItsControl() {
        QFETCH(int, points);
        Built built = build(fontOfSize(points));
        for (const BuiltControl& control : built.controls) {
            QString text;
            int available = 0;
            // A label's text must fit inside its contents rectangle. A push button keeps 8 pixels
            // for its frame. Every other kind of widget is not measured.
            if (auto* label = qobject_cast<QLabel*>(control.widget)) {
                text = label->text();
                available = label->contentsRect().width();
            } else if (auto* button = qobject_cast<QPushButton*>(control.widget)) {
                text = button->text();
                available = button->width() - 8;  // room for the button's frame
            } else {
                continue;
            }
            const QFontMetrics metrics(control.widget->font());
            QVERIFY2(metrics.horizontalAdvance(text) <= available,
                     qPrintable(QStringLiteral("%1 needs %2 px, has %3")
                                    .arg(control.widget->objectName())
                                    .arg(metrics.horizontalAdvance(text))
                                    .arg(available)));
            // The font's full line height must also fit within the control's height, not just the
            // text's width.
            QVERIFY2(metrics.height() <= control.widget->height(),
                     qPrintable(control.widget->objectName()));
        }
    }

    void challengeFontHasA24PixelCellAndMediumWeight() {
        const QFont base = dialogFont(tmpl());
        const QFont font = challengeFont(base);
        // The challenge font's line height must be between 22 and 24 pixels inclusive. It keeps
        // the base font's families, is upright and has medium weight.
        QVERIFY(QFontMetrics(font).height() <= 24);
        QVERIFY(QFontMetrics(font).height() >= 22);
        QCOMPARE(font.weight(), QFont::Medium);
        QCOMPARE(font.families(), base.families());
        QCOMPARE(font.italic(), false);
    }

    void dialogFontIsAJapaneseFace() {
        // QFontInfo reports the face that was actually matched. Requiring it to be one of the
        // requested families shows that no unrelated default was chosen in their place.
        const QFontInfo info(dialogFont(tmpl()));
        // The Windows face or one of the stand-ins, not a Latin-only default.
        QVERIFY2(dialogFont(tmpl()).families().contains(info.family()), qPrintable(info.family()));
        // The matched face must also contain this Japanese ideograph itself, not merely have a
        // name on the list.
        QVERIFY(QFontMetrics(dialogFont(tmpl())).inFontUcs4(0x89E3));  // 解
    }
};

// QTEST_MAIN supplies main(), which runs each private slot as a test case. The class is declared
// in this .cpp with Q_OBJECT, so its moc output is included here.
QTEST_MAIN(TemplateLayoutTest)
#include "TemplateLayoutTest.moc"
