// The numbered message boxes: caption text 1, the body, icon and buttons of each operation,
// the owner, and the answers of a Retry/Cancel box.

#include <clocale>
#include <map>
#include <string>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QTest>

#include "MessageBoxDriver.h"
#include "MessageBoxes.h"
#include "MessageNumbers.h"
#include "Messages.h"

namespace {

QString text(std::uint32_t number) {
    return QString::fromStdString(loadMessage(number));
}

// The application's style with icons on dialog buttons, as some desktops' themes want them.
class ButtonIconsStyle : public QProxyStyle {
public:
    // Forcing the hint to 1 puts icons on every dialog button whatever the underlying style says;
    // every other hint is passed through to the wrapped style unchanged.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 1;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

// The head every failure message shows above its codes.
const QString kFailureHead = QStringLiteral("障害が発生しました。\n処理を継続できません。\n\n");

}  // namespace

class MessageBoxesTest : public QObject {
    Q_OBJECT

private slots:
    // Each case opens one box next to a visible owner dialog and checks the caption, the body, the
    // icon, the owner and a lone Ok button. Owner-less cases expect a null parent.
    void eachOperationShowsItsTextIconAndButton() {
        QDialog owner;
        owner.show();
        struct Case {
            std::function<void()> show;
            QString body;
            QMessageBox::Icon icon;
            QWidget* parent;
        };
        const std::vector<Case> cases{
            {[&] { showMessage(&owner, message::InputMissing, BoxIcon::Warning); }, text(34),
             QMessageBox::Warning, &owner},
            {[&] { showMessage(&owner, message::WrongResponse, BoxIcon::Error); }, text(38),
             QMessageBox::Critical, &owner},
            {[&] { showSuccessMessage(&owner); }, text(10), QMessageBox::Information, &owner},
            // A failure message shows its own place code: 46 gives 7, 41 gives 2.
            {[&] { showCodeMessage(&owner, message::ChallengeFailed, 0x80100001); },
             kFailureHead + QStringLiteral("（0x00000007:0x80100001）"), QMessageBox::Critical,
             &owner},
            {[&] { showCodeMessage(nullptr, message::InstanceLockFailed, 13); },
             kFailureHead + QStringLiteral("（0x00000002:0x0000000d）"), QMessageBox::Critical,
             nullptr},
            {[] { showAbortMessage(); }, kFailureHead + QStringLiteral("（0x00000009）"),
             QMessageBox::Critical, nullptr},
            // The workflow's boxes: owned by the window their sink was given, or by none.
            {[&] { MessageBoxes(&owner).showMessage(message::PinsDiffer, BoxIcon::Warning); },
             text(36), QMessageBox::Warning, &owner},
            {[] { MessageBoxes().showCodeMessage(message::ReaderListFailed, 0x8010001D); },
             kFailureHead + QStringLiteral("（0x00000001:0x8010001d）"), QMessageBox::Critical,
             nullptr},
        };
        // The answering handler is scheduled before c.show(). The show call only returns after the
        // box is closed, and it is the timer's poll that clicks Ok. So seen->seen can be checked
        // right afterwards.
        for (const Case& c : cases) {
            auto seen = pressInNextBox(QMessageBox::Ok);
            c.show();
            QVERIFY(seen->seen);
            QCOMPARE(seen->title, QStringLiteral("PINブロック解除ツール"));
            QCOMPARE(seen->text, c.body);
            QCOMPARE(seen->icon, c.icon);
            QCOMPARE(seen->parent, c.parent);
            QCOMPARE(seen->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        }
    }

    // Every box shows the button icons of the first: Qt's pixmap cache keeps what an icon drew
    // under that icon's own key, so a new icon per box would grow the program with each box.
    void everyBoxShowsTheSameButtonIcons() {
        // The style's name is kept so that the original style can be restored by name at the end.
        // QApplication takes ownership of the proxy style passed to setStyle.
        const QString styleName = QApplication::style()->name();
        QApplication::setStyle(new ButtonIconsStyle);
        // For each standard button, this holds one icon cache key per round, in round order. A
        // button with no icon is recorded as 0.
        std::map<QMessageBox::StandardButton, std::vector<qint64>> keys;
        const auto recordAndPress = [&keys](QMessageBox::StandardButton press) {
            answerNextBox(std::make_shared<SeenBox>(), [&keys, press](QMessageBox* box) {
                for (QAbstractButton* button : box->buttons()) {
                    const QIcon icon = button->icon();
                    keys[box->standardButton(button)].push_back(icon.isNull() ? 0 : icon.cacheKey());
                }
                box->button(press)->click();
            });
        };
        // Each round opens a warning box with Ok and a retry box with Retry and Cancel. After
        // three rounds there are three buttons, each with three keys.
        for (int round = 0; round < 3; ++round) {
            recordAndPress(QMessageBox::Ok);
            showMessage(nullptr, message::InputMissing, BoxIcon::Warning);
            recordAndPress(QMessageBox::Cancel);
            askRetryMessage(nullptr, message::NoCard);
        }
        QApplication::setStyle(styleName);
        // The three entries are Ok, Retry and Cancel.
        QCOMPARE(keys.size(), std::size_t{3});
        // Ok and Cancel must really carry icons, so that the equal-key checks below compare real
        // icons rather than two missing ones.
        QVERIFY(keys[QMessageBox::Ok][0] != 0 && keys[QMessageBox::Cancel][0] != 0);
        // A button's key must be the same in every round, meaning the boxes reuse one icon rather
        // than creating a fresh one each time.
        for (const auto& [button, seen] : keys) {
            QCOMPARE(seen.size(), std::size_t{3});
            QCOMPARE(seen[1], seen[0]);
            QCOMPARE(seen[2], seen[0]);
        }
    }

    // The texts come from the table's UTF-16, not through the session's code set: whole in an
    // ASCII locale and in legacy 8-bit ones too.
    void textsAreWholeInEveryLocale_data() {
        QTest::addColumn<QByteArray>("locale");
        for (const char* locale : {"C", "POSIX", "en_US.ISO-8859-1", "ja_JP.eucJP"}) {
            QTest::newRow(locale) << QByteArray(locale);
        }
    }

    void textsAreWholeInEveryLocale() {
        QFETCH(QByteArray, locale);
        // The current locale is copied into a std::string, because the pointer setlocale returns
        // may be overwritten by the next setlocale call.
        const std::string before = std::setlocale(LC_ALL, nullptr);
        // A null result means the requested locale is not installed, so the row is skipped rather
        // than failed.
        if (std::setlocale(LC_ALL, locale.constData()) == nullptr) {
            QSKIP(qPrintable(QStringLiteral("locale %1 is not generated on this machine "
                                            "(scripts/test generates it as root)")
                                 .arg(QString::fromLatin1(locale))));
        }
        auto message = pressInNextBox(QMessageBox::Ok);
        showMessage(nullptr, message::InputMissing, BoxIcon::Warning);
        auto failure = pressInNextBox(QMessageBox::Ok);
        showCodeMessage(nullptr, message::InstanceLockFailed, 13);
        // The locale is restored before any QCOMPARE. A failing comparison returns from the slot
        // early, and that would otherwise leave the process in the test locale.
        std::setlocale(LC_ALL, before.c_str());
        QCOMPARE(message->title, QStringLiteral("PINブロック解除ツール"));
        QCOMPARE(message->text, QStringLiteral("スマートカードのブロックを解除できませんでした。"
                                               "「ヘルプデスクから通知された応答」、「新しい暗証番号（PIN）」、"
                                               "または「新しい暗証番号（PIN）確認」のいずれかが入力されていません。"));
        QCOMPARE(failure->title, QStringLiteral("PINブロック解除ツール"));
        QCOMPARE(failure->text, kFailureHead + QStringLiteral("（0x00000002:0x0000000d）"));
    }

    // The answer column picks how the handler closes the box. The retry column is what
    // askRetryMessage must return for that answer.
    void retryCancelAnswers_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("retry");
        QTest::newRow("Retry") << "retry" << true;
        QTest::newRow("Enter on the default button") << "enter" << true;
        QTest::newRow("Cancel") << "cancel" << false;
        QTest::newRow("Escape") << "escape" << false;
        QTest::newRow("close box") << "close" << false;
    }

    // Only pressing Retry, or pressing Enter on the default button, should count as retry. Cancel,
    // Escape and closing the window should all come back as false.
    void retryCancelAnswers() {
        QFETCH(QString, answer);
        QFETCH(bool, retry);
        auto seen = std::make_shared<SeenBox>();
        answerNextBox(seen, [answer](QMessageBox* box) {
            if (answer == "retry") {
                box->button(QMessageBox::Retry)->click();
            } else if (answer == "enter") {
                QTest::keyClick(box, Qt::Key_Return);
            } else if (answer == "cancel") {
                box->button(QMessageBox::Cancel)->click();
            } else if (answer == "escape") {
                QTest::keyClick(box, Qt::Key_Escape);
            } else {
                // The "close" row closes the window without pressing any button.
                box->close();
            }
        });
        // The call blocks until the scheduled handler has answered the box. Its result is then
        // compared with the expected choice.
        QCOMPARE(askRetryMessage(nullptr, message::NoCard), retry);
        QVERIFY(seen->seen);
        QCOMPARE(seen->text, text(31));
        QCOMPARE(seen->icon, QMessageBox::Warning);
        QCOMPARE(seen->buttons, QMessageBox::Retry | QMessageBox::Cancel);
        // The box is opened with a null owner, so it must have no parent widget.
        QCOMPARE(seen->parent, nullptr);
    }
};

// QTEST_MAIN creates the QApplication the boxes need and runs each private slot in turn, running
// data-driven slots once per row.
QTEST_MAIN(MessageBoxesTest)
#include "MessageBoxesTest.moc"
