// The dialog on a real card: the private pcscd with the virtual reader, the virtual card with
// a blocked PIN, the test card module and a database that registers the card. The slots share
// the card; each starts from it blocked, with all the administrator key's tries, whatever ran
// before.

#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "DialogDriver.h"
#include "HelpdeskResponse.h"
#include "Messages.h"
#include "PinField.h"
#include "VirtualCardControl.h"

namespace {

const char kNewPin[] = "5678";

// Reads slot 0's virtual card afresh on each call, so every comparison sees the card as it is
// after the dialog's latest operation.
rig::VirtualCardState card() {
    return rig::VirtualCardControl::forSlot(0).state();
}

// The card's last challenge as the dialog shows it ("0123 4567 89AB CDEF").
QString cardChallenge() {
    // An empty string when the card holds no challenge, so a comparison with a shown challenge
    // then fails.
    const auto challenge = card().challenge;
    return challenge ? QString::fromStdString(helpdesk::formatGrouped(*challenge)) : QString();
}

// What the help desk reads back for the challenge shown.
QString responseFor(const QString& shownChallenge) {
    // Computes the answer with the rig's administrator key, through the same parsing and grouping
    // the help desk tool uses. Any failure gives an empty string, which the caller rejects.
    const auto key = helpdesk::parseAdminKey(rig::rigAdminKeyHex());
    const auto challenge = helpdesk::parseChallenge(shownChallenge.toStdString());
    if (!key || !challenge) {
        return QString();
    }
    const auto response = helpdesk::computeResponse(*key, *challenge);
    return response ? QString::fromStdString(helpdesk::formatGrouped(*response)) : QString();
}

}  // namespace

class DialogRigTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(rig::insideRig(), "run under tests/support/rig");
        QCOMPARE(card().pinTries, 0);  // the card comes blocked
    }

    // Before each slot the PIN is blocked again and the administrator key's tries are refilled to
    // the card's maximum. A wrong response in an earlier slot therefore cannot lower the tries a
    // later slot starts with.
    void init() {
        const auto control = rig::VirtualCardControl::forSlot(0);
        control.set("pin-tries", "0");
        control.set("admin-tries", std::to_string(control.state().adminMaxTries));
    }

    void challengeShownIsTheCardsLast() {
        COskerinDlg dialog;
        // prepareCard must report kStepDone before the dialog is run modally.
        QCOMPARE(dialog.prepareCard(), OskerinDlgModule::kStepDone);
        const int result = runScripted(dialog, [&] {
            const QString shown = child<QLabel>(dialog, "challengeDisplay")->text();
            // Four groups of four upper-case hexadecimal digits, separated by single spaces.
            QVERIFY(QRegularExpression("^[0-9A-F]{4}( [0-9A-F]{4}){3}$").match(shown).hasMatch());
            QCOMPARE(shown, cardChallenge());
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        QCOMPARE(result, COskerinDlg::IDCANCEL);
    }

    void clearShowsANewChallengeAndEmptiesTheFields() {
        COskerinDlg dialog;
        QCOMPARE(dialog.prepareCard(), OskerinDlgModule::kStepDone);
        const int result = runScripted(dialog, [&] {
            auto* display = child<QLabel>(dialog, "challengeDisplay");
            const QString before = display->text();
            QTest::keyClicks(child<QLineEdit>(dialog, "responseField"), "0123");
            QTest::keyClicks(child<QWidget>(dialog, "newPinField"), "1111");
            QTest::keyClicks(child<QWidget>(dialog, "confirmField"), "2222");
            // Clear must fetch a new challenge from the card, show it and empty all three fields.
            // The display is compared with the card's own latest challenge, not only with the old
            // text.
            QTest::mouseClick(child<QPushButton>(dialog, "clearButton"), Qt::LeftButton);
            QVERIFY(display->text() != before);
            QCOMPARE(display->text(), cardChallenge());
            QVERIFY(child<QLineEdit>(dialog, "responseField")->text().isEmpty());
            for (const char* name : {"newPinField", "confirmField"}) {
                QVERIFY2(child<PinField>(dialog, name)->characterCount() == 0, name);
            }
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        QCOMPARE(result, COskerinDlg::IDCANCEL);
    }

    void wrongResponseShows38AndANewChallenge() {
        COskerinDlg dialog;
        QCOMPARE(dialog.prepareCard(), OskerinDlgModule::kStepDone);
        const int adminTries = card().adminTries;
        // The box answerer is armed before the run, so the error box that appears in the middle of
        // a step is answered with OK. Its text, icon and parent are recorded.
        auto seen = pressInNextBox(QMessageBox::Ok);
        const int result = runScripted(dialog, [&] {
            auto* display = child<QLabel>(dialog, "challengeDisplay");
            const QString before = display->text();
            QTest::keyClicks(child<QLineEdit>(dialog, "responseField"), "0000 0000 0000 0000");
            QTest::keyClicks(child<QWidget>(dialog, "newPinField"), kNewPin);
            QTest::keyClicks(child<QWidget>(dialog, "confirmField"), kNewPin);
            // Return in the confirmation field runs the unblock check, as the button would.
            QTest::keyClick(child<QWidget>(dialog, "confirmField"), Qt::Key_Return);
            QVERIFY(seen->seen);
            QCOMPARE(seen->text, QString::fromStdString(loadMessage(38)));
            QCOMPARE(seen->icon, QMessageBox::Critical);
            QVERIFY(display->text() != before);
            QCOMPARE(display->text(), cardChallenge());
            QVERIFY(child<QLineEdit>(dialog, "responseField")->text().isEmpty());
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        QCOMPARE(result, COskerinDlg::IDCANCEL);
        // A wrong response costs exactly one administrator try and leaves the PIN blocked.
        QCOMPARE(card().adminTries, adminTries - 1);
        QCOMPARE(card().pinTries, 0);
    }

    void completeUnblockEndsWithOk_data() {
        QTest::addColumn<bool>("fullWidth");
        QTest::newRow("typed in lower case") << false;
        QTest::newRow("committed full-width by an input method") << true;
    }

    // The response is taken in either case and, as a Japanese input method in full-width mode
    // commits it, in full-width digits and letters with ideographic spaces.
    void completeUnblockEndsWithOk() {
        QFETCH(bool, fullWidth);
        COskerinDlg dialog;
        QCOMPARE(dialog.prepareCard(), OskerinDlgModule::kStepDone);
        auto seen = pressInNextBox(QMessageBox::Ok);
        const int result = runScripted(dialog, [&] {
            const QString response =
                responseFor(child<QLabel>(dialog, "challengeDisplay")->text()).toLower();
            QVERIFY(!response.isEmpty());
            auto* responseField = child<QLineEdit>(dialog, "responseField");
            if (fullWidth) {
                QString wide;
                for (const QChar c : response) {
                    // Full-width forms sit at a fixed offset from ASCII. '4' (0x34) becomes 0x34 -
                    // 0x21 + 0xFF01 = U+FF14, and 'a' (0x61) becomes U+FF41. The space becomes the
                    // ideographic space U+3000.
                    wide += c == u' ' ? QChar(0x3000) : QChar(c.unicode() - 0x21 + 0xFF01);
                }
                responseField->setFocus();
                QInputMethodEvent commit;
                commit.setCommitString(wide);
                QApplication::sendEvent(responseField, &commit);
                // The field keeps the full-width characters but upper-cases the letters, so the
                // commit is shown full-width in upper case.
                QCOMPARE(responseField->text(), wide.toUpper());
            } else {
                QTest::keyClicks(responseField, response);
            }
            QTest::keyClicks(child<QWidget>(dialog, "newPinField"), kNewPin);
            QTest::keyClicks(child<QWidget>(dialog, "confirmField"), kNewPin);
            QTest::mouseClick(child<QPushButton>(dialog, "unblockButton"), Qt::LeftButton);
        });
        // The unblock ends the run with IDOK itself, so runScripted's -98 ending is not reached.
        QCOMPARE(result, COskerinDlg::IDOK);
        QVERIFY(seen->seen);
        QCOMPARE(seen->text, QString::fromStdString(loadMessage(10)));
        QCOMPARE(seen->icon, QMessageBox::Information);
        // The success box must be a child of the dialog.
        QCOMPARE(seen->parent, &dialog);
        const rig::VirtualCardState after = card();
        QCOMPARE(after.pin, std::string(kNewPin));
        // The card must hold the new PIN, with its tries refilled to the maximum.
        QCOMPARE(after.pinTries, after.pinMaxTries);
    }
};

QTEST_MAIN(DialogRigTest)
#include "DialogRigTest.moc"
