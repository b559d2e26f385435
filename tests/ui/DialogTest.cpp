// The main dialog without a card: its fields, keys, endings and the view operations the
// workflow uses. Card-dependent behaviour is in DialogRigTest.

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QLabel>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "DialogDriver.h"
#include "Messages.h"
#include "PinField.h"

namespace {

// Message 1, which the warning boxes use as their title.
QString text1() {
    return QString::fromStdString(loadMessage(1));
}

// Whether the field's whole text is selected (an empty field: nothing selected).
bool wholeTextSelected(QWidget* field) {
    // A PinField is judged by its character count and selection bounds. An empty one passes only
    // when nothing is selected. For a line edit, an empty field passes because its empty selection
    // equals its empty text.
    if (auto* pin = qobject_cast<PinField*>(field)) {
        return pin->characterCount() == 0
                   ? !pin->hasSelectedText()
                   : pin->selectionStart() == 0 && pin->selectionEnd() == pin->characterCount();
    }
    auto* edit = qobject_cast<QLineEdit*>(field);
    return edit->selectedText() == edit->text();
}

// Types `text` into `widget` one character at a time, as a keyboard (or an input method
// committing each character) would deliver it.
void typeText(QWidget* widget, const QString& text) {
    // A high surrogate and the unit after it are sent as one character, so a character beyond
    // U+FFFF arrives in a single event; i then skips the second unit. Each event carries
    // Key_unknown and only the text, so the field sees what an input method delivers rather than a
    // key it could act on.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype n = text.at(i).isHighSurrogate() ? 2 : 1;
        const QString character = text.mid(i, n);
        i += n - 1;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, character);
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, character);
        QApplication::sendEvent(widget, &release);
    }
}

// Records what a notification said each time it appeared: the text of its children.
class AnnouncementRecorder : public QObject {
public:
    // One entry per notification shown, with its children's names joined by |.
    QStringList heard;

    // Only Show events of objects whose accessible role is Notification are recorded. Returning
    // false lets every event go on to the watched object.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(watched);
            if (shown != nullptr && shown->role() == QAccessible::Notification) {
                QStringList texts;
                for (int i = 0; i < shown->childCount(); ++i) {
                    texts << shown->child(i)->text(QAccessible::Name);
                }
                heard << texts.join(QLatin1Char('|'));
            }
        }
        return false;
    }
};

QAccessibleInterface* accessibleOf(COskerinDlg& dialog, const char* name) {
    return QAccessible::queryAccessibleInterface(child<QWidget>(dialog, name));
}

// What a line edit's standard menu calls `text` ("&Copy"), in the entries contextMenuOf gives.
QString standardEntry(const char* text) {
    // Translated in the line edit's own context, so the comparison holds whatever translation the
    // standard menu uses.
    return QLineEdit::tr(text);
}

// Opens the context menu of `widget` and hands the menu to `use` before it is closed; the
// texts of its entries, without their keys.
QStringList contextMenuOf(QWidget* widget, const std::function<void(QMenu*)>& use = {}) {
    // The zero timer is queued before the event is sent. When the widget opens its menu and runs
    // it, the timer fires inside that run: it reads the active popup, lists its entries, lets use
    // act, and closes the menu if it is still open. If no popup is active at that moment, the list
    // stays empty.
    QStringList entries;
    QTimer::singleShot(0, widget, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            // An entry's shortcut follows a tab in its text and is cut off.
            entries << action->text().section(u'\t', 0, 0);
        }
        if (use) use(menu);
        if (menu->isVisible()) menu->close();
    });
    // A point just inside the widget's corner, given both in widget and in screen coordinates.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), widget->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(widget, &event);
    return entries;
}

}  // namespace

class DialogTest : public QObject {
    Q_OBJECT

private slots:
    // The dialog opens with its title set, the focus on the unblock button, and a larger
    // medium-weight font used for the challenge only.
    void initialisationSetsTitleFontsAndFocus() {
        COskerinDlg dialog;
        const int result = runScripted(dialog, [&] {
            QCOMPARE(dialog.windowTitle(), QStringLiteral("PINブロック解除ツール"));
            // Polled, since the focus may reach the button only after the window is activated.
            QTRY_COMPARE(QApplication::focusWidget(), child<QWidget>(dialog, "unblockButton"));
            auto* display = child<QLabel>(dialog, "challengeDisplay");
            const QFontMetrics challenge(display->font());
            // The challenge font's line height must be between 22 and 24 pixels.
            QVERIFY(challenge.height() <= 24 && challenge.height() >= 22);
            QCOMPARE(display->font().weight(), QFont::Medium);
            // Every other control keeps the 9-point dialog font.
            QCOMPARE(child<QWidget>(dialog, "responseField")->font().pointSize(), 9);
            QCOMPARE(child<QWidget>(dialog, "challengeLabel")->font().pointSize(), 9);
            // The dialog carries the application icon.
            QVERIFY(!dialog.windowIcon().isNull());
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        QCOMPARE(result, COskerinDlg::IDCANCEL);
    }

    // The response field upper-cases what is typed or pasted and holds at most 100 characters.
    void responseFieldUpperCasesAndStopsAtOneHundred() {
        COskerinDlg dialog;
        const int result = runScripted(dialog, [&] {
            auto* field = child<QLineEdit>(dialog, "responseField");
            QTest::keyClicks(field, "0123 abcd ef");
            QCOMPARE(field->text(), QStringLiteral("0123 ABCD EF"));
            field->clear();
            QTest::keyClicks(field, QString(100, QChar('a')));
            QCOMPARE(field->text(), QString(100, QChar('A')));
            QTest::keyClicks(field, "b");  // the 101st character is refused
            QCOMPARE(field->text(), QString(100, QChar('A')));

            // Pasted text is limited and upper-cased the same way.
            field->clear();
            QApplication::clipboard()->setText(QString(120, QChar('f')));
            // The 120 pasted letters are cut to the first 100 and upper-cased.
            field->paste();
            QCOMPARE(field->text(), QString(100, QChar('F')));
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        QCOMPARE(result, COskerinDlg::IDCANCEL);
    }

    // Each PIN field masks every character with one star and stops at PinField::kMaxCharacters.
    // After 150 sevens, typing kMaxCharacters eights leaves exactly kMaxCharacters characters, and
    // the surplus is refused.
    void pinFieldsShowStarsAndTakeUpToTheirLimit() {
        COskerinDlg dialog;
        const int result = runScripted(dialog, [&] {
            for (const char* name : {"newPinField", "confirmField"}) {
                auto* field = child<PinField>(dialog, name);
                QTest::keyClicks(field, QString(150, QChar('7')));
                QCOMPARE(field->characterCount(), 150);
                QCOMPARE(field->maskText(0, 150), QString(150, QChar('*')));
                QTest::keyClicks(field, QString(PinField::kMaxCharacters, QChar('8')));
                QCOMPARE(field->characterCount(), PinField::kMaxCharacters);
            }
            // Every typed digit is one byte, so the bytes read back equal the character count.
            const QV_BinaryBuffer pin = dialog.readField(InputField::NewPin);
            QCOMPARE(pin.getLength(), static_cast<std::uint32_t>(PinField::kMaxCharacters));
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        QCOMPARE(result, COskerinDlg::IDCANCEL);
    }

    // Each row gives the field contents, the message expected and the field that gets the focus
    // back. In the second row the response has only eight digits, yet the outcome is message 34 at
    // the new PIN field. Empty PIN fields are therefore reported before the response's form is
    // checked.
    void enterRunsTheCheckFromAnyField_data() {
        QTest::addColumn<QString>("response");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("enterFrom");
        QTest::addColumn<int>("message");
        QTest::addColumn<QString>("focused");
        QTest::newRow("all empty, Enter in the response field")
            << QString() << QString() << QString() << "responseField" << 34 << "responseField";
        QTest::newRow("PINs empty, Enter in the confirmation field")
            << QStringLiteral("0123 4567") << QString() << QString() << "confirmField" << 34
            << "newPinField";
        QTest::newRow("malformed response, Enter in the new PIN field")
            << QStringLiteral("xyz") << QStringLiteral("1234") << QStringLiteral("1234")
            << "newPinField" << 35 << "responseField";
        QTest::newRow("PINs differ, Enter in the response field")
            << QStringLiteral("0123 4567 89ab cdef") << QStringLiteral("1234")
            << QStringLiteral("12345") << "responseField" << 36 << "newPinField";
    }

    // Enter runs the unblock button from any field; a refused input shows its message over
    // the dialog and puts the focus back in the field concerned with its text selected.
    void enterRunsTheCheckFromAnyField() {
        QFETCH(QString, response);
        QFETCH(QString, pin);
        QFETCH(QString, confirmation);
        QFETCH(QString, enterFrom);
        QFETCH(int, message);
        QFETCH(QString, focused);
        COskerinDlg dialog;
        // Armed before the run, so the warning box is answered with OK and recorded.
        auto seen = pressInNextBox(QMessageBox::Ok);
        const int result = runScripted(dialog, [&] {
            // Filled by key clicks, so each text goes through the field's own filtering.
            QTest::keyClicks(child<QLineEdit>(dialog, "responseField"), response);
            QTest::keyClicks(child<QWidget>(dialog, "newPinField"), pin);
            QTest::keyClicks(child<QWidget>(dialog, "confirmField"), confirmation);
            // The row names a control, and child takes the name as Latin-1.
            auto* from = child<QWidget>(dialog, enterFrom.toLatin1().constData());
            from->setFocus();
            QTest::keyClick(from, Qt::Key_Return);
            QVERIFY(seen->seen);
            QCOMPARE(seen->text, QString::fromStdString(loadMessage(message)));
            QCOMPARE(seen->title, text1());
            QCOMPARE(seen->icon, QMessageBox::Warning);
            QCOMPARE(seen->parent, &dialog);
            // Only an OK button is offered.
            QCOMPARE(seen->buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            auto* field = child<QWidget>(dialog, focused.toLatin1().constData());
            // Polled, since the focus may arrive only after the box has closed.
            QTRY_COMPARE(QApplication::focusWidget(), field);
            QVERIFY(wholeTextSelected(field));
            // Typing replaces the selected text.
            if (auto* pin = qobject_cast<PinField*>(field); pin && pin->characterCount() != 0) {
                QTest::keyClicks(pin, "9");
                QCOMPARE(pin->characterCount(), 1);
            }
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        QCOMPARE(result, COskerinDlg::IDCANCEL);
    }

    // Four ways of closing the dialog, each expected to end with IDCANCEL.
    void endings_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape") << "escape";
        QTest::newRow("close box") << "close";
        QTest::newRow("Exit button") << "exit";
        QTest::newRow("Enter on the focused Exit button") << "enter-on-exit";
    }

    void endings() {
        QFETCH(QString, how);
        COskerinDlg dialog;
        const int result = runScripted(dialog, [&] {
            auto* exit = child<QPushButton>(dialog, "exitButton");
            if (how == "escape") {
                // Escape in a PIN field ends the dialog, just as Escape on the dialog does.
                QTest::keyClick(child<QWidget>(dialog, "newPinField"), Qt::Key_Escape);
            } else if (how == "close") {
                dialog.close();
            } else if (how == "exit") {
                QTest::mouseClick(exit, Qt::LeftButton);
            } else {
                exit->setFocus();
                QTRY_COMPARE(QApplication::focusWidget(), exit);
                // Return on the focused Exit button ends the dialog as Exit does, rather than
                // running the unblock check.
                QTest::keyClick(exit, Qt::Key_Return);
            }
        });
        QCOMPARE(result, COskerinDlg::IDCANCEL);
    }

    // F1 in a field or on the dialog opens no window. The dialog stays the active modal widget,
    // only one top-level widget is visible, and none is added.
    void f1ShowsNothing() {
        COskerinDlg dialog;
        const int result = runScripted(dialog, [&] {
            const int windowsBefore = QApplication::topLevelWidgets().size();
            QTest::keyClick(child<QWidget>(dialog, "responseField"), Qt::Key_F1);
            QTest::keyClick(&dialog, Qt::Key_F1);
            // A short wait lets any window that F1 would open appear before the count.
            QTest::qWait(100);
            QCOMPARE(QApplication::activeModalWidget(), &dialog);
            int visible = 0;
            for (QWidget* w : QApplication::topLevelWidgets()) visible += w->isVisible() ? 1 : 0;
            QCOMPARE(visible, 1);
            QCOMPARE(QApplication::topLevelWidgets().size(), windowsBefore);
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        QCOMPARE(result, COskerinDlg::IDCANCEL);
    }

    // Starting from the unblock button, six Tab presses visit the five other controls and wrap
    // back to it.
    void tabCyclesInTemplateOrder() {
        COskerinDlg dialog;
        const int result = runScripted(dialog, [&] {
            QTRY_COMPARE(QApplication::focusWidget(), child<QWidget>(dialog, "unblockButton"));
            QStringList seen;
            for (int i = 0; i < 6; ++i) {
                // Each Tab goes to whatever has the focus, so the sequence follows the dialog's
                // own order.
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                seen << QApplication::focusWidget()->objectName();
            }
            QCOMPARE(seen, (QStringList{"exitButton", "responseField", "newPinField",
                                        "confirmField", "clearButton", "unblockButton"}));
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        QCOMPARE(result, COskerinDlg::IDCANCEL);
    }

    void viewOperationsShowReadAndFocus() {
        COskerinDlg dialog;
        const int result = runScripted(dialog, [&] {
            auto* response = child<QLineEdit>(dialog, "responseField");
            auto* newPin = child<PinField>(dialog, "newPinField");
            auto* confirm = child<PinField>(dialog, "confirmField");
            QTest::keyClicks(response, "89ab cdef");
            // Typed as text events, so the non-ASCII characters reach the PIN field.
            typeText(newPin, QStringLiteral("12ab日本"));
            QTest::keyClicks(confirm, "x");

            // The fields come back as the locale's 8-bit bytes (UTF-8 here).
            const QV_BinaryBuffer pin = dialog.readField(InputField::NewPin);
            // Four ASCII bytes plus two three-byte UTF-8 characters: ten bytes are expected.
            const QByteArray expected = QStringLiteral("12ab日本").toUtf8();
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(pin.getBinary()),
                                static_cast<qsizetype>(pin.getLength())),
                     expected);
            // The response comes back upper-cased, as the field shows it.
            const QV_BinaryBuffer typed = dialog.readField(InputField::Response);
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(typed.getBinary()),
                                static_cast<qsizetype>(typed.getLength())),
                     QByteArray("89AB CDEF"));

            // focusField puts the focus in the field and selects its whole text.
            dialog.focusField(InputField::Confirmation);
            QTRY_COMPARE(QApplication::focusWidget(), confirm);
            QVERIFY(confirm->hasSelectedText());
            QVERIFY(wholeTextSelected(confirm));
            // Typing replaces the selected text.
            QTest::keyClicks(confirm, "yz");
            QCOMPARE(confirm->characterCount(), 2);
            // Only the first two bytes are compared; the character count above already fixes the
            // length at two.
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(
                                    dialog.readField(InputField::Confirmation).getBinary()), 2),
                     QByteArray("yz"));

            // refreshChallenge shows the given text and empties all three fields, after which
            // readField gives zero bytes.
            dialog.refreshChallenge("0123 4567 89AB CDEF");
            QCOMPARE(child<QLabel>(dialog, "challengeDisplay")->text(),
                     QStringLiteral("0123 4567 89AB CDEF"));
            QVERIFY(response->text().isEmpty());
            QCOMPARE(newPin->characterCount(), 0);
            QCOMPARE(confirm->characterCount(), 0);
            QCOMPARE(dialog.readField(InputField::Confirmation).getLength(), 0u);

            // An empty field gets the focus with nothing selected.
            dialog.focusField(InputField::NewPin);
            QTRY_COMPARE(QApplication::focusWidget(), newPin);
            QVERIFY(!newPin->hasSelectedText());
            // endWithOk ends the run with IDOK, which the result check expects.
            dialog.endWithOk();
        });
        QCOMPARE(result, COskerinDlg::IDOK);
    }

    // The challenge is spelled out for speech, given whole as text for braille, named by its
    // label, announced once on refresh and announced again on Alt+C.
    void challengeReachesAssistiveTechnology() {
        COskerinDlg dialog;
        AnnouncementRecorder recorder;
        child<QWidget>(dialog, "announcer")->installEventFilter(&recorder);
        QStringList& announcements = recorder.heard;
        // Each digit is spoken separately, and the groups of four are separated by commas.
        const QString spoken = QStringLiteral("0 1 2 3, 4 5 6 7, 8 9 A B, C D E F");
        const QString summary =
            QStringLiteral("ヘルプデスクに通知するチャレンジを確認してください。 "
                           "ヘルプデスクに通知するチャレンジ： ") + spoken;
        const int result = runScripted(dialog, [&] {
            QTRY_COMPARE(QApplication::focusWidget(), child<QWidget>(dialog, "unblockButton"));
            QVERIFY(announcements.isEmpty());  // the dialog's description says it on opening
            dialog.refreshChallenge("0123 4567 89AB CDEF");

            // Speech: the display's name spells the challenge, its label names it.
            QAccessibleInterface* display = accessibleOf(dialog, "challengeDisplay");
            QCOMPARE(display->text(QAccessible::Name), spoken);
            const auto labels = display->relations(QAccessible::Label);
            QCOMPARE(labels.size(), 1);
            QCOMPARE(labels.first().first->object(), child<QObject>(dialog, "challengeLabel"));
            // Braille and review: its text, as shown.
            QAccessibleTextInterface* text = display->textInterface();
            QVERIFY(text != nullptr);
            // Sixteen digits and three spaces make 19 characters; characters 5 to 9 are the second
            // group.
            QCOMPARE(text->characterCount(), 19);
            QCOMPARE(text->text(0, 19), QStringLiteral("0123 4567 89AB CDEF"));
            QCOMPARE(text->text(5, 9), QStringLiteral("4567"));

            // The dialog tells the instruction and the challenge; the new challenge is
            // announced where the focus is, and again with Alt+C.
            QCOMPARE(QAccessible::queryAccessibleInterface(&dialog)->text(QAccessible::Description),
                     summary);
            // The refresh announced the same summary that the description holds, and did so once.
            QCOMPARE(announcements, QStringList{summary});
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::AltModifier);
            QCOMPARE(announcements, (QStringList{summary, summary}));
            // Alt+C repeats the announcement without moving the focus.
            QCOMPARE(QApplication::focusWidget(), child<QWidget>(dialog, "unblockButton"));

            // The header is heard as its words.
            QCOMPARE(accessibleOf(dialog, "informationBanner")->text(QAccessible::Name),
                     QStringLiteral("PINブロック解除に必要な情報"));
            dialog.endWithOk();
        });
        QCOMPARE(result, COskerinDlg::IDOK);
    }

    // The challenge goes to the clipboard as shown, by Ctrl+C where no field has a selection,
    // by Ctrl+Shift+C from anywhere and by the display's menu; each copy is announced. The
    // fields' texts never go there.
    void challengeIsCopiedAsShown() {
        // Each copy must put exactly the shown challenge on the clipboard and add one announcement
        // to the recorder.
        COskerinDlg dialog;
        AnnouncementRecorder recorder;
        child<QWidget>(dialog, "announcer")->installEventFilter(&recorder);
        QClipboard* clipboard = QApplication::clipboard();
        const QString shown = QStringLiteral("0123 4567 89AB CDEF");
        const QString copied = QStringLiteral("コピーしました");
        const int result = runScripted(dialog, [&] {
            dialog.refreshChallenge("0123 4567 89AB CDEF");
            auto* response = child<QLineEdit>(dialog, "responseField");
            auto* newPin = child<PinField>(dialog, "newPinField");
            struct Step {
                const char* what;
                QWidget* focus;
                QKeyCombination key;
                bool copies;
            };
            const Step steps[] = {
                {"Ctrl+C on a button", child<QWidget>(dialog, "unblockButton"),
                 Qt::CTRL | Qt::Key_C, true},
                {"Ctrl+Insert on a button", child<QWidget>(dialog, "exitButton"),
                 Qt::CTRL | Qt::Key_Insert, true},
                {"Ctrl+C in the empty response field", response, Qt::CTRL | Qt::Key_C, true},
                {"Ctrl+C in the empty PIN field", newPin, Qt::CTRL | Qt::Key_C, true},
                {"Ctrl+Shift+C in the response field", response, Qt::CTRL | Qt::SHIFT | Qt::Key_C,
                 true},
            };
            for (const Step& step : steps) {
                // The clipboard and the recorder are reset before each step, so a step that copies
                // nothing would leave the marker text and no announcement.
                clipboard->setText(QStringLiteral("before"));
                recorder.heard.clear();
                step.focus->setFocus();
                QTest::keyClick(step.focus, step.key.key(), step.key.keyboardModifiers());
                QCOMPARE(clipboard->text(), step.copies ? shown : QStringLiteral("before"));
                QCOMPARE(recorder.heard, step.copies ? QStringList{copied} : QStringList{});
            }

            // A field with a selection keeps the copy keys, and gives nothing away.
            QTest::keyClicks(response, "4a12");
            QTest::keyClicks(newPin, "1234");
            for (QWidget* field : {static_cast<QWidget*>(response), static_cast<QWidget*>(newPin)}) {
                clipboard->setText(QStringLiteral("before"));
                recorder.heard.clear();
                field->setFocus();
                QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
                QTest::keyClick(field, Qt::Key_X, Qt::ControlModifier);
                QCOMPARE(clipboard->text(), QStringLiteral("before"));
                QVERIFY(recorder.heard.isEmpty());
                QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
                QCOMPARE(clipboard->text(), shown);
            }
            // Typed in lower case and shown in upper case; the Ctrl+X above cut nothing.
            QCOMPARE(response->text(), QStringLiteral("4A12"));
            QCOMPARE(newPin->characterCount(), 4);

            // The display's menu has one entry, which copies.
            clipboard->setText(QStringLiteral("before"));
            recorder.heard.clear();
            // The single entry is chosen with Return, and it must copy and announce just as the
            // keys do.
            const QStringList entries =
                contextMenuOf(child<QWidget>(dialog, "challengeDisplay"), [](QMenu* menu) {
                    menu->setActiveAction(menu->actions().first());
                    QTest::keyClick(menu, Qt::Key_Return);
                });
            QCOMPARE(entries, QStringList{QStringLiteral("チャレンジをコピー")});
            QCOMPARE(clipboard->text(), shown);
            QCOMPARE(recorder.heard, QStringList{copied});
            // The response field's menu pastes, and neither copies nor cuts.
            const QStringList fieldEntries = contextMenuOf(response);
            QVERIFY(fieldEntries.contains(standardEntry("&Paste")));
            QVERIFY(!fieldEntries.contains(standardEntry("&Copy")));
            QVERIFY(!fieldEntries.contains(standardEntry("Cu&t")));
            dialog.endWithOk();
        });
        QCOMPARE(result, COskerinDlg::IDOK);
    }

    // What a chat window's copy brings enters the response field as typing would have given
    // it, by the paste keys and the field's menu; the response rule stays for the rest.
    void pastedResponseEntersAsTyped() {
        // Each row is pasted twice, by Ctrl+V and by the menu's Paste, and both must give the
        // entered text. Tabs and no-break, narrow and figure spaces become spaces, and a CR LF
        // becomes two spaces. The byte order mark and zero-width characters are dropped,
        // full-width forms become ASCII, and letters are upper-cased while other text stays.
        COskerinDlg dialog;
        const int result = runScripted(dialog, [&] {
            auto* response = child<QLineEdit>(dialog, "responseField");
            struct Row {
                const char16_t* pasted;
                const char16_t* entered;
            };
            const Row rows[] = {
                {u"4A12\t361F\tD328\t898D", u"4A12 361F D328 898D"},
                {u"4a12 361f d328 898d\r\n", u"4A12 361F D328 898D  "},
                {u"4A12\u00A0361F\u202FD328\u2007898D", u"4A12 361F D328 898D"},
                {u"\uFEFF4A12\u200B361F\u200CD328\u200D898D\u2060", u"4A12361FD328898D"},
                {u"４ａ１２　３６１Ｆ　Ｄ３２８　８９８Ｄ", u"4A12 361F D328 898D"},
                {u"応答: 4a12 361f d328 898d", u"応答: 4A12 361F D328 898D"},
            };
            response->setFocus();
            for (const Row& row : rows) {
                response->clear();
                QApplication::clipboard()->setText(QString::fromUtf16(row.pasted));
                QTest::keyClick(response, Qt::Key_V, Qt::ControlModifier);
                QCOMPARE(response->text(), QString::fromUtf16(row.entered));
                response->clear();
                // The menu's Paste entry is found by its standard text and triggered while the
                // menu is open.
                contextMenuOf(response, [](QMenu* menu) {
                    for (QAction* action : menu->actions()) {
                        if (action->text().section(u'\t', 0, 0) == standardEntry("&Paste")) {
                            action->trigger();
                        }
                    }
                });
                QCOMPARE(response->text(), QString::fromUtf16(row.entered));
            }
            // Pasted into the middle of what is there, at the caret; the limit holds.
            response->setText(QStringLiteral("4A12  898D"));
            // The caret at 5 sits between the two spaces. The paste becomes 361F D328 there,
            // giving 4A12, a space, 361F D328, a space, and 898D.
            response->setCursorPosition(5);
            QApplication::clipboard()->setText(QStringLiteral("361f\td328"));
            QTest::keyClick(response, Qt::Key_V, Qt::ControlModifier);
            QCOMPARE(response->text(), QStringLiteral("4A12 361F D328 898D"));
            response->clear();
            // Each of the 120 no-break spaces becomes a space. Only the first 100 fit, so the
            // trailing f is dropped.
            QApplication::clipboard()->setText(QString(120, u'\u00A0') + QStringLiteral("f"));
            QTest::keyClick(response, Qt::Key_V, Qt::ControlModifier);
            QCOMPARE(response->text(), QString(100, u' '));
            dialog.endWithOk();
        });
        QCOMPARE(result, COskerinDlg::IDOK);
    }

    // endWithOk and endWithCancel each end the run with their own result.
    void endingsOfTheWorkflow() {
        COskerinDlg ok;
        QCOMPARE(runScripted(ok, [&] { ok.endWithOk(); }), COskerinDlg::IDOK);
        COskerinDlg cancel;
        QCOMPARE(runScripted(cancel, [&] { cancel.endWithCancel(); }), COskerinDlg::IDCANCEL);
    }
};

QTEST_MAIN(DialogTest)
#include "DialogTest.moc"
