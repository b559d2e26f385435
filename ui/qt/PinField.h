#pragma once
// A field for a PIN: the dialog's own entry widget rather than the toolkit's line edit, as a
// PIN entry program has. The characters typed go straight into a secret block (locked in
// memory where the limit allows, left out of core dumps, wiped when emptied or destroyed)
// and nowhere else: the field keeps no text buffer, display copy or undo history, offers no
// copy, cut, paste, drag or context menu, and takes no input method, so that nothing hands its
// text to an input method or a compositor as surrounding text; keys arrive as plain text. It
// paints one mask character per character.
//
// What a dialog field does it still does: it takes the focus with the tab key or a click,
// selects its whole text when tabbed into (so typing replaces it), edits with Backspace,
// Delete, Home, End and the arrows (Shift extends the selection), and leaves Enter, Escape and
// Tab to the dialog. It holds at most kMaxCharacters characters; more are refused.
//
// On the accessibility bus it is a password text named by its label; its text, and the text
// of every change it announces, is the mask character once per character, so a screen reader
// hears each character typed and removed, and a braille display shows how many, never which.

#include <cstdint>

#include <QBasicTimer>
#include <QChar>
#include <QString>
#include <QWidget>

#include "QV_BinaryBuffer.h"

class QStyleOptionFrame;

// The character that stands for each character of a PIN, on screen and on the bus.
inline constexpr QChar kSecretMaskCharacter = u'*';

class PinField : public QWidget {
    Q_OBJECT

public:
    // Far above any card's PIN (an APDU carries at most 255 bytes of it).
    static constexpr int kMaxCharacters = 256;

    explicit PinField(QWidget* parent = nullptr);
    PinField(const PinField&) = delete;
    PinField& operator=(const PinField&) = delete;
    ~PinField() override;

    // A sunken frame as a bordered edit control has (the default), or none.
    void setFrame(bool frame);

    int characterCount() const noexcept { return length_; }
    int cursorPosition() const noexcept { return cursor_; }
    bool hasSelectedText() const noexcept { return anchor_ != cursor_; }
    int selectionStart() const noexcept { return anchor_ < cursor_ ? anchor_ : cursor_; }
    int selectionEnd() const noexcept { return anchor_ < cursor_ ? cursor_ : anchor_; }

    // Puts the caret at `position` (clamped), dropping any selection.
    void setCursorPosition(int position);
    // Selects [start, end) with the caret at `end` (both clamped).
    void setSelection(int start, int end);
    // Selects the whole text, the caret at its end.
    void selectAll();
    // Wipes and empties the field.
    void clear();

    // The characters in the locale's code set (what the card module receives as the new PIN),
    // written straight into the buffer's own secret block. An empty field, or one holding a
    // character that code set cannot encode, gives an empty buffer (the workflow refuses it as
    // not filled in); a block that cannot be had gives a buffer that reports the failure when
    // it is used.
    QV_BinaryBuffer localBytes() const;

    // What the field shows and tells: the mask character for each of the characters in
    // [start, end) (clamped).
    QString maskText(int start, int end) const;
    // The rectangle of character `offset` in widget coordinates (empty when out of range), and
    // the offset nearest to a point in widget coordinates.
    QRect characterRect(int offset) const;
    int offsetAt(QPoint point) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Typed text: every character of it is taken, or none (a control character, a lone
    // surrogate or too many characters refuse the whole key).
    bool insertTyped(const QString& text);
    void removeRange(int start, int end);
    void moveCaret(int position, bool extend);
    void afterCaretChange(int oldCursor, int oldAnchor);
    // The line the masks are drawn on (widget coordinates), inside the frame and margins.
    QRect textRect() const;
    void initPanel(QStyleOptionFrame& panel) const;
    int maskWidth() const;
    void scrollToCaret();
    void restartBlinking();

    char32_t* chars_ = nullptr;  // kMaxCharacters code points in a secret block
    int length_ = 0;
    int cursor_ = 0;
    int anchor_ = 0;
    int scroll_ = 0;  // pixels of the text scrolled out on the left
    bool frame_ = true;
    bool caretVisible_ = false;
    QBasicTimer blink_;
};
