// The PIN field on its own: editing as a dialog field edits, nothing for the clipboard, the
// undo history or an input method, and an accessible interface that tells how many characters
// there are, never which.

#include <clocale>
#include <string>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QPushButton>
#include <QTest>
#include <QTestEventList>

#include "PinField.h"
#include "SecretText.h"

namespace {

// The locale's code set switched for a scope (the tests run in C.UTF-8); false when the
// machine has not generated the locale.
class InLocale {
public:
    // Saves the current LC_CTYPE name as a std::string before switching, because the pointer
    // setlocale returns may be overwritten by the next setlocale call.
    explicit InLocale(const char* name) : before_(std::setlocale(LC_CTYPE, nullptr)) {
        // setlocale returns null and leaves the category unchanged when the named locale is
        // unknown, so a failed switch keeps the previous code set in force.
        available_ = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    // Restores the saved locale even when the switch failed; in that case the call sets the same
    // locale again.
    ~InLocale() { std::setlocale(LC_CTYPE, before_.c_str()); }
    // Copying is deleted so that only one object restores the saved locale at the end of the
    // scope.
    InLocale(const InLocale&) = delete;
    InLocale& operator=(const InLocale&) = delete;
    bool available() const { return available_; }

private:
    std::string before_;
    bool available_ = false;
};

// Copies the buffer's bytes into a QByteArray so that QCOMPARE can compare them and print both
// sides on failure.
QByteArray bytesOf(const QV_BinaryBuffer& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.getBinary()),
                      static_cast<qsizetype>(bytes.getLength()));
}

// Gives the bytes the field would hand on, converted in whatever LC_CTYPE is current at the call.
QByteArray bytesOf(const PinField& field) {
    return bytesOf(field.localBytes());
}

// Sends one key press whose text is arbitrary, with Key_unknown and no release. This lets a test
// deliver characters no key produces, such as a code point outside the basic plane or a lone
// surrogate. sendEvent delivers it before returning.
void typeText(QWidget* widget, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
}

// A dialog with a PIN field between two buttons, the first of them the default one.
struct Form {
    // The tab order first, field, last is what Tab and Backtab follow in dialogKeysReachTheDialog.
    // The accessible name is compared in accessibleAsAPasswordTextOfMasks. The dialog is shown and
    // activated so that focus and key events reach the field.
    Form() {
        QWidget::setTabOrder(first, field);
        QWidget::setTabOrder(field, last);
        first->setDefault(true);
        field->setAccessibleName(QStringLiteral("新しい暗証番号（PIN）"));
        dialog.show();
        dialog.activateWindow();
    }
    // Declared before the widgets, so it is constructed first and can be their parent; the
    // dialog's destructor deletes the three children.
    QDialog dialog;
    QPushButton* first = new QPushButton(QStringLiteral("OK"), &dialog);
    PinField* field = new PinField(&dialog);
    QPushButton* last = new QPushButton(QStringLiteral("Cancel"), &dialog);
};

}  // namespace

// Each private slot is a test. A slot ending in _data fills the rows for the slot of the same
// name, which then runs once per row.
class PinFieldTest : public QObject {
    Q_OBJECT

private slots:
    // Each row holds the keys to send, the bytes the field must hold afterwards and the cursor
    // position it must have.
    void editsLikeADialogField_data() {
        QTest::addColumn<QTestEventList>("events");
        QTest::addColumn<QByteArray>("held");
        QTest::addColumn<int>("cursor");
        // QTestEventList owns its events and copies them only by construction: one list
        // per row, each in a scope of its own.
        {
            QTestEventList events;
            events.addKeyClicks(QStringLiteral("1234"));
            QTest::newRow("typing") << events << QByteArray("1234") << 4;
        }
        {
            QTestEventList events;
            events.addKeyClicks(QStringLiteral("1234"));
            events.addKeyClick(Qt::Key_Backspace);
            QTest::newRow("Backspace") << events << QByteArray("123") << 3;
        }
        {
            QTestEventList events;
            events.addKeyClicks(QStringLiteral("1234"));
            events.addKeyClick(Qt::Key_Home);
            events.addKeyClick(Qt::Key_Delete);
            // Home moves the cursor to 0 and Delete removes the character after it, leaving "234"
            // with the cursor still at 0.
            QTest::newRow("Home, Delete") << events << QByteArray("234") << 0;
        }
        {
            QTestEventList events;
            events.addKeyClicks(QStringLiteral("1234"));
            events.addKeyClick(Qt::Key_Left);
            events.addKeyClick(Qt::Key_Left);
            events.addKeyClicks(QStringLiteral("x"));
            // Two Lefts from the end put the cursor at 2, so "x" goes between "12" and "34" and
            // the cursor ends at 3.
            QTest::newRow("arrows, typing") << events << QByteArray("12x34") << 3;
        }
        {
            QTestEventList events;
            events.addKeyClicks(QStringLiteral("12"));
            events.addKeyClick(Qt::Key_Home);
            events.addKeyClick(Qt::Key_Right);
            events.addKeyClick(Qt::Key_End);
            events.addKeyClick(Qt::Key_Right);
            events.addKeyClicks(QStringLiteral("3"));
            // Right at the end of the text moves nothing, so "3" is appended at position 2 and the
            // cursor ends at 3.
            QTest::newRow("End, Right at the end") << events << QByteArray("123") << 3;
        }
        {
            QTestEventList events;
            events.addKeyClicks(QStringLiteral("1234"));
            events.addKeyClick(Qt::Key_Left, Qt::ShiftModifier);
            events.addKeyClick(Qt::Key_Left, Qt::ShiftModifier);
            events.addKeyClick(Qt::Key_Backspace);
            // Two Shift+Lefts select "34", and Backspace removes the selection rather than one
            // character.
            QTest::newRow("Shift+Left, Backspace") << events << QByteArray("12") << 2;
        }
        {
            QTestEventList events;
            events.addKeyClicks(QStringLiteral("1234"));
            events.addKeyClick(Qt::Key_Home, Qt::ShiftModifier);
            events.addKeyClicks(QStringLiteral("9"));
            // Shift+Home selects all four characters, so "9" replaces them and the cursor ends at
            // 1.
            QTest::newRow("typing replaces the selection") << events << QByteArray("9") << 1;
        }
        {
            QTestEventList events;
            events.addKeyClicks(QStringLiteral("1234"));
            events.addKeyClick(Qt::Key_A, Qt::ControlModifier);
            events.addKeyClick(Qt::Key_Left);
            events.addKeyClicks(QStringLiteral("0"));
            // Left with everything selected collapses the selection to its start, 0. "0" is
            // therefore inserted in front, giving "01234" with the cursor at 1.
            QTest::newRow("select all, Left") << events << QByteArray("01234") << 1;
        }
        {
            QTestEventList events;
            events.addKeyClicks(QStringLiteral("12"));
            events.addKeyClick(Qt::Key_Backspace);
            events.addKeyClick(Qt::Key_Z, Qt::ControlModifier);
            events.addKeyClick(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            events.addKeyClick(Qt::Key_Y, Qt::ControlModifier);
            // Backspace leaves "1", and the undo and both redo shortcuts change nothing after it.
            QTest::newRow("no undo, no redo") << events << QByteArray("1") << 1;
        }
        {
            QTestEventList events;
            events.addKeyClicks(QStringLiteral("12"));
            events.addKeyClick(Qt::Key_V, Qt::ControlModifier);
            events.addKeyClick(Qt::Key_Insert, Qt::ShiftModifier);
            // The clipboard holds "555" at this point, so a paste by either shortcut would show in
            // the bytes.
            QTest::newRow("no paste") << events << QByteArray("12") << 2;
        }
    }

    void editsLikeADialogField() {
        QFETCH(QTestEventList, events);
        QFETCH(QByteArray, held);
        QFETCH(int, cursor);
        // Set before the keys are sent, so any row that pasted would end with "555" in the held
        // bytes.
        QApplication::clipboard()->setText(QStringLiteral("555"));
        Form form;
        form.field->setFocus();
        // Sends the row's events to the field in list order.
        events.simulate(form.field);
        QCOMPARE(bytesOf(*form.field), held);
        // Every row's text is ASCII, so the character count equals the byte count.
        QCOMPARE(form.field->characterCount(), held.size());
        QCOMPARE(form.field->cursorPosition(), cursor);
    }

    // The key press carrying U+1F511 holds two UTF-16 units but must count as one character, so é,
    // 日 and it make 3.
    void charactersAreCodePointsUpToTheLimit() {
        Form form;
        typeText(form.field, QStringLiteral("é日"));
        typeText(form.field, QString::fromUcs4(U"\U0001F511", 1));  // outside the basic plane
        QCOMPARE(form.field->characterCount(), 3);
        QCOMPARE(bytesOf(*form.field), QStringLiteral("é日\U0001F511").toUtf8());
        typeText(form.field, QStringLiteral("\u0001"));  // control characters are refused
        typeText(form.field, QString(QChar(0xD800)));    // and so is a lone surrogate
        QCOMPARE(form.field->characterCount(), 3);
        form.field->clear();
        // Five presses beyond the limit; the extra ones are dropped and the count stops at
        // kMaxCharacters.
        for (int i = 0; i < PinField::kMaxCharacters + 5; ++i) typeText(form.field, QStringLiteral("7"));
        QCOMPARE(form.field->characterCount(), PinField::kMaxCharacters);
        form.field->clear();
        QCOMPARE(form.field->characterCount(), 0);
        QCOMPARE(form.field->localBytes().getLength(), 0u);
    }

    // What the card module receives is the PIN in the session's code set; a character that code
    // set lacks empties the field's bytes, which the workflow refuses as a missing entry. The
    // response field's text takes the same way (secretLocalBytes).
    void bytesAreInTheLocaleCodeSet_data() {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("bytes");  // empty: refused
        const QString ascii = QStringLiteral("5678");
        const QString accented = QStringLiteral("56é8");
        const QString kana = QStringLiteral("56あ8");
        const QString hangul = QStringLiteral("56한8");
        // ASCII digits have the same bytes in all six code sets, so every locale gets an ASCII row
        // expecting "5678".
        for (const char* locale : {"C", "POSIX", "C.UTF-8", "ja_JP.eucJP", "ja_JP.UTF-8",
                                   "en_US.ISO-8859-1"}) {
            // addRow formats the row name printf-style, one row per locale.
            QTest::addRow("%s ASCII", locale) << QByteArray(locale) << ascii << QByteArray("5678");
        }
        // A row with an empty QByteArray expects the character to be missing from that code set.
        QTest::newRow("C accented") << QByteArray("C") << accented << QByteArray();
        QTest::newRow("POSIX kana") << QByteArray("POSIX") << kana << QByteArray();
        // The literal is split before "8" because 8 is a hex digit; without the split the escape
        // would absorb it.
        QTest::newRow("eucJP kana") << QByteArray("ja_JP.eucJP") << kana
                                    << QByteArray("56\xA4\xA2" "8");
        QTest::newRow("eucJP hangul") << QByteArray("ja_JP.eucJP") << hangul << QByteArray();
        QTest::newRow("Latin-1 accented") << QByteArray("en_US.ISO-8859-1") << accented
                                          << QByteArray("56\xE9" "8");
        QTest::newRow("Latin-1 kana") << QByteArray("en_US.ISO-8859-1") << kana << QByteArray();
        QTest::newRow("UTF-8 kana") << QByteArray("ja_JP.UTF-8") << kana
                                    << QByteArray("56\xE3\x81\x82" "8");
        QTest::newRow("UTF-8 hangul") << QByteArray("C.UTF-8") << hangul
                                      << QByteArray("56\xED\x95\x9C" "8");
    }

    void bytesAreInTheLocaleCodeSet() {
        QFETCH(QByteArray, locale);
        QFETCH(QString, typed);
        QFETCH(QByteArray, bytes);
        Form form;
        // The text is typed before the locale switch. The character count must match whatever the
        // locale; only the conversion to bytes is done under the switched code set.
        typeText(form.field, typed);
        QCOMPARE(form.field->characterCount(), typed.size());
        // The destructor of `in` restores the locale when the test returns, including the early
        // returns of QSKIP and of a failing QCOMPARE.
        InLocale in(locale.constData());
        if (!in.available()) {
            QSKIP(qPrintable(QStringLiteral("locale %1 is not generated on this machine "
                                            "(scripts/test generates it as root)")
                                 .arg(QString::fromLatin1(locale))));
        }
        QCOMPARE(bytesOf(*form.field), bytes);
        QCOMPARE(bytesOf(secretLocalBytes(typed)), bytes);
    }

    void nothingReachesTheClipboard() {
        QApplication::clipboard()->setText(QStringLiteral("before"));
        Form form;
        form.field->setFocus();
        QTest::keyClicks(form.field, "4711");
        QTest::keyClick(form.field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(form.field, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(form.field, Qt::Key_X, Qt::ControlModifier);
        QTest::keyClick(form.field, Qt::Key_Delete, Qt::ShiftModifier);  // cut on X11
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
        // Still four characters: neither the cut shortcut nor Shift+Delete removed the selected
        // text.
        QCOMPARE(form.field->characterCount(), 4);
        // No menu to copy from either.
        QCOMPARE(form.field->contextMenuPolicy(), Qt::PreventContextMenu);
        // A mouse context-menu request at the field's point (2, 2), with the matching global
        // position.
        QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(2, 2), form.field->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(form.field, &menu);
        // Any menu opened by the event would be the active popup, so none must exist after it.
        QVERIFY(QApplication::activePopupWidget() == nullptr);
    }

    // The field tells an input method nothing and takes nothing from one: the query Qt sends
    // the input method for the focused object answers "disabled", with the hints of a hidden
    // text, and no text around the cursor.
    void noInputMethod() {
        Form form;
        form.field->setFocus();
        // QTRY_ waits because focus arrives through the event loop after show and activate.
        // queryFocusObject asks whichever object has focus, so the field must have it first.
        QTRY_COMPARE(QApplication::focusObject(), form.field);
        QTest::keyClicks(form.field, "4711");
        QVERIFY(!form.field->testAttribute(Qt::WA_InputMethodEnabled));
        QCOMPARE(QInputMethod::queryFocusObject(Qt::ImEnabled, QVariant()).toBool(), false);
        const auto hints =
            Qt::InputMethodHints(QInputMethod::queryFocusObject(Qt::ImHints, QVariant()).toInt());
        QVERIFY(hints.testFlag(Qt::ImhHiddenText));
        QVERIFY(hints.testFlag(Qt::ImhSensitiveData));
        QVERIFY(hints.testFlag(Qt::ImhNoPredictiveText));
        for (const Qt::InputMethodQuery query :
             {Qt::ImSurroundingText, Qt::ImCurrentSelection, Qt::ImTextBeforeCursor,
              Qt::ImTextAfterCursor, Qt::ImCursorPosition, Qt::ImAnchorPosition}) {
            // Each query must give an invalid QVariant; on failure the message is the query's
            // number.
            QVERIFY2(!QInputMethod::queryFocusObject(query, QVariant()).isValid(),
                     QByteArray::number(query).constData());
        }
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("99"));
        // A commit string delivered directly as an input-method event must leave the bytes at
        // "4711".
        QApplication::sendEvent(form.field, &commit);
        QCOMPARE(bytesOf(*form.field), QByteArray("4711"));
    }

    // Enter presses the dialog's default button, Escape closes the dialog, Tab moves on; a
    // field reached with Tab has its whole text selected, so that typing replaces it.
    void dialogKeysReachTheDialog() {
        Form form;
        int pressed = 0;
        // Counts clicks of the default button; `pressed` is captured by reference and read right
        // after each key.
        connect(form.first, &QPushButton::clicked, this, [&pressed] { ++pressed; });
        form.field->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), form.field);
        QTest::keyClicks(form.field, "1234");
        // Return, and then keypad Enter, each click the default button once; the field itself does
        // not consume them.
        QTest::keyClick(form.field, Qt::Key_Return);
        QCOMPARE(pressed, 1);
        QTest::keyClick(form.field, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(pressed, 2);
        QTest::keyClick(form.field, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form.last);
        // Leaving with Tab leaves no selection behind in the field.
        QVERIFY(!form.field->hasSelectedText());
        QTest::keyClick(form.last, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), form.field);
        // Coming back with Backtab selects all four characters, which is why "56" then replaces
        // "1234" entirely.
        QCOMPARE(form.field->selectionStart(), 0);
        QCOMPARE(form.field->selectionEnd(), 4);
        QTest::keyClicks(form.field, "56");
        QCOMPARE(bytesOf(*form.field), QByteArray("56"));
        QTest::keyClick(form.field, Qt::Key_Escape);
        QVERIFY(!form.dialog.isVisible());
        // Escape rejects the dialog, which hides it and sets the result to Rejected.
        QCOMPARE(form.dialog.result(), int(QDialog::Rejected));
    }

    // The accessible interface: a password text named by its label, whose text is the mask.
    // (The events it sends, one mask character for each character typed or removed, reach
    // only a platform's accessibility: the end-to-end tests listen to them on the bus.)
    void accessibleAsAPasswordTextOfMasks() {
        Form form;
        form.field->setFocus();
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(form.field);
        QVERIFY(iface != nullptr);
        QCOMPARE(iface->role(), QAccessible::EditableText);
        QVERIFY(iface->state().passwordEdit);
        QVERIFY(iface->state().editable);
        QVERIFY(iface->state().focusable);
        // The name set in Form comes through unchanged.
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("新しい暗証番号（PIN）"));

        QAccessibleTextInterface* text = iface->textInterface();
        QVERIFY(text != nullptr);

        // Everything the text interface offers is the mask.
        QTest::keyClicks(form.field, "2468");
        // The count is the real number of characters, four.
        QCOMPARE(text->characterCount(), 4);
        QCOMPARE(text->text(0, 4), QStringLiteral("****"));
        int start = 0;
        int end = 0;
        // Offsets 0 through 4 include the end position. Every boundary kind is tried, and for each
        // piece the text must be exactly end - start asterisks, whatever span the interface
        // reports.
        for (int offset = 0; offset <= 4; ++offset) {
            for (auto boundary : {QAccessible::CharBoundary, QAccessible::WordBoundary,
                                  QAccessible::LineBoundary, QAccessible::NoBoundary}) {
                QString piece = text->textAtOffset(offset, boundary, &start, &end);
                QCOMPARE(piece, QString(end - start, QLatin1Char('*')));
                piece = text->textBeforeOffset(offset, boundary, &start, &end);
                QCOMPARE(piece, QString(end - start, QLatin1Char('*')));
                piece = text->textAfterOffset(offset, boundary, &start, &end);
                QCOMPARE(piece, QString(end - start, QLatin1Char('*')));
            }
        }
        // At offset 1, the character boundary gives the span [1, 2).
        QCOMPARE(text->textAtOffset(1, QAccessible::CharBoundary, &start, &end), QStringLiteral("*"));
        QCOMPARE(start, 1);
        QCOMPARE(end, 2);
        QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("****"));
        // Selection 0 set through the interface to [1, 3) must become the widget's own selection.
        text->setSelection(0, 1, 3);
        QCOMPARE(form.field->selectionStart(), 1);
        QCOMPARE(form.field->selectionEnd(), 3);
        // The mask still gives the first character a geometry.
        QVERIFY(!text->characterRect(0).isEmpty());
    }
};

// QTEST_MAIN creates the QApplication the widgets need and runs every slot. The .moc include is
// needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(PinFieldTest)
#include "PinFieldTest.moc"
