/*
 * A masked entry field for a secret that never puts the secret into a QString. It keeps the
 * characters as code points in one fixed block of kMaxCharacters from allocateSecretBlock and
 * wipes the characters that leave it. Key presses are its only input: typing goes through
 * insertTyped, editing keys through removeRange and moveCaret. After each edit or caret move,
 * accessibility hears a matching event, and scrollToCaret and restartBlinking keep the horizontal
 * scroll and the caret in step. Accessibility and painting only ever see mask characters, one per
 * code point; localBytes encodes the block in the locale's code set for the caller.
 */
#include "PinField.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include "AccessibleWidgets.h"
#include "SecretText.h"
#include "SecureWipe.h"

namespace {

// The margins a line edit keeps between its contents rectangle and its text.
constexpr int kHorizontalMargin = 2;
// Kept above and below the text line in sizeHint, and added to the paint clip so the caret's full
// height shows.
constexpr int kVerticalMargin = 1;

// What a single key may bring: a character, or the few a compose sequence gives.
constexpr int kMaxCharactersPerKey = 8;

// Four bytes per code point: the block holds exactly kMaxCharacters characters, and allocation,
// release and clear all use this one size.
constexpr std::uint32_t kBlockBytes = PinField::kMaxCharacters * sizeof(char32_t);

// Reported through inputMethodQuery even though the input method is disabled, in case one asks
// anyway.
constexpr Qt::InputMethodHints kInputMethodHints =
    Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;

// Refuses the C0 controls, DEL and the C1 range 0x7F to 0x9F; for example, the carriage return
// that Enter brings (0x0D) is a control, so Enter is not typed and reaches the dialog.
bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// A key event's text is shared by the event and the platform's record of the key; once the
// field has taken the characters nobody reads it again, so it is overwritten in place rather
// than left in the memory Qt frees. Static (read-only) text is left alone.
void wipeKeyText(const QString& text) {
    // An empty text has nothing to wipe, and static text may sit in read-only memory, so writing
    // to it could fault.
    if (text.isEmpty() || !text.data_ptr().isMutable()) return;
    secureWipe(const_cast<QChar*>(text.constData()),
               static_cast<std::size_t>(text.size()) * sizeof(QChar));
}

// The keys keyPressEvent handles itself; event() claims them from shortcuts on their
// ShortcutOverride.
bool isEditingKey(int key) {
    switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Right:
        return true;
    default:
        return false;
    }
}

// Shift alone still counts as typing (capital letters). Only the first UTF-16 unit is checked
// here; insertTyped checks every one.
bool isTyping(const QKeyEvent* event) {
    return !event->text().isEmpty() &&
           !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
           !isControl(event->text().at(0).unicode());
}

// Takes the event as a temporary, so each event can be built and sent in one statement.
void announce(QAccessibleEvent&& event) {
    QAccessible::updateAccessibility(&event);
}

}  // namespace

// The input method is off, so composed text cannot arrive through it. Key compression is off, so
// each key press brings only its own text, and one key never exceeds kMaxCharactersPerKey.
PinField::PinField(QWidget* parent) : QWidget(parent) {
    installAccessibleWidgets();
    // Zero-filled; null when no block is to be had, and the field then takes no character.
    chars_ = reinterpret_cast<char32_t*>(allocateSecretBlock(kBlockBytes));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setInputMethodHints(kInputMethodHints);
    setContextMenuPolicy(Qt::PreventContextMenu);
    setAcceptDrops(false);
    setCursor(Qt::IBeamCursor);
    setAttribute(Qt::WA_KeyCompression, false);  // one key, one event
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

PinField::~PinField() {
    // Released with the same byte count it was allocated with.
    releaseSecretBlock(reinterpret_cast<std::uint8_t*>(chars_), kBlockBytes);
}

void PinField::setFrame(bool frame) {
    frame_ = frame;
    update();
}

void PinField::setCursorPosition(int position) {
    moveCaret(position, false);
}

// `start` becomes the anchor and `end` the caret, both clamped: with 5 characters, setSelection(0,
// 99) selects all five with the caret at 5.
void PinField::setSelection(int start, int end) {
    const int oldCursor = cursor_;
    const int oldAnchor = anchor_;
    anchor_ = std::clamp(start, 0, length_);
    cursor_ = std::clamp(end, 0, length_);
    afterCaretChange(oldCursor, oldAnchor);
}

void PinField::selectAll() {
    setSelection(0, length_);
}

// Wipes the whole block, not just the used length. A removal of that many masks, and the caret at
// 0, are announced only when something was removed.
void PinField::clear() {
    const int removed = length_;
    if (chars_ != nullptr) secureWipe(chars_, kBlockBytes);
    length_ = cursor_ = anchor_ = scroll_ = 0;
    if (removed > 0) {
        QAccessibleTextRemoveEvent event(this, 0, QString(removed, kSecretMaskCharacter));
        event.setCursorPosition(0);
        QAccessible::updateAccessibility(&event);
        announce(QAccessibleTextCursorEvent(this, 0));
    }
    update();
}

// Works in two passes. The first only counts bytes: characters encoding to 1, 2 and 1 bytes make a
// buffer of exactly 4. The second encodes straight into that buffer. An empty field also gives an
// empty buffer.
QV_BinaryBuffer PinField::localBytes() const {
    // Counted first, so that the buffer's block has the exact size. One character the locale's
    // code set cannot encode makes the whole field count as empty.
    char one[MB_LEN_MAX];
    std::uint32_t size = 0;
    for (int i = 0; i < length_; ++i) {
        const std::size_t n = encodeLocalCharacter(chars_[i], one);
        if (n == 0) {
            secureWipe(one, sizeof one);
            return QV_BinaryBuffer();
        }
        size += static_cast<std::uint32_t>(n);
    }
    // The scratch buffer held the last character's encoding.
    secureWipe(one, sizeof one);
    if (size == 0) return QV_BinaryBuffer();
    QV_BinaryBuffer bytes(nullptr, size);
    std::uint8_t* out = nullptr;
    try {
        out = const_cast<std::uint8_t*>(bytes.getBinary());
    } catch (...) {
        return bytes;  // the failed allocation is reported where the bytes are used
    }
    // The same characters give the same counts: each goes straight into the buffer's block.
    for (int i = 0; i < length_; ++i) {
        out += encodeLocalCharacter(chars_[i], reinterpret_cast<char*>(out));
    }
    return bytes;
}

// The end is never before the start: with 4 characters, (3, 1) gives no masks and (-2, 9) gives
// four.
QString PinField::maskText(int start, int end) const {
    start = std::clamp(start, 0, length_);
    end = std::clamp(end, start, length_);
    return QString(end - start, kSecretMaskCharacter);
}

// The contents rectangle less the horizontal margins, with one font line centred vertically; the
// +1 rounds up, so a height of 20 with a 15-pixel line starts 3 pixels down.
QRect PinField::textRect() const {
    QStyleOptionFrame panel;
    initPanel(panel);
    QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    const int lineHeight = fontMetrics().height();
    return QRect(r.x() + kHorizontalMargin, r.y() + (r.height() - lineHeight + 1) / 2,
                 r.width() - 2 * kHorizontalMargin, lineHeight);
}

void PinField::initPanel(QStyleOptionFrame& panel) const {
    panel.initFrom(this);
    panel.rect = rect();
    // A frameless field draws its panel with no frame width.
    panel.lineWidth = frame_ ? style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &panel, this) : 0;
    panel.midLineWidth = 0;
    panel.state |= QStyle::State_Sunken;
    panel.features = QStyleOptionFrame::None;
}

// At least 1, so the divisions in offsetAt and paintEvent never divide by zero.
int PinField::maskWidth() const {
    return std::max(1, fontMetrics().horizontalAdvance(kSecretMaskCharacter));
}

// All cells share one width, so a cell's place is its offset times that width, shifted by the
// scroll. Offsets outside the text give an empty rectangle.
QRect PinField::characterRect(int offset) const {
    if (offset < 0 || offset >= length_) return QRect();
    const QRect line = textRect();
    return QRect(line.x() - scroll_ + offset * maskWidth(), line.y(), maskWidth(), line.height());
}

// Rounds to the nearest boundary between cells: with w 8, x 13 gives (13 + 4) / 8 = 2 and x 11
// gives 1, clamped to 0..length.
int PinField::offsetAt(QPoint point) const {
    const int w = maskWidth();
    const int x = point.x() - textRect().x() + scroll_;
    return std::clamp((x + w / 2) / w, 0, length_);
}

// Room for 17 'x' widths, and a line at least 14 pixels high, plus the margins; the style then
// adds its frame.
QSize PinField::sizeHint() const {
    const QFontMetrics fm = fontMetrics();
    const int h = std::max(fm.height(), 14) + 2 * kVerticalMargin;
    const int w = fm.horizontalAdvance(u'x') * 17 + 2 * kHorizontalMargin;
    QStyleOptionFrame panel;
    initPanel(panel);
    return style()->sizeFromContents(QStyle::CT_LineEdit, &panel, QSize(w, h), this);
}

QSize PinField::minimumSizeHint() const {
    // Wide enough for a single mask.
    return QSize(maskWidth() + 2 * kHorizontalMargin, sizeHint().height());
}

QVariant PinField::inputMethodQuery(Qt::InputMethodQuery query) const {
    // Asked by the input method (and, on Wayland, the compositor's text input) for the
    // focused widget: disabled, and hidden and sensitive should it ask anyway; no text,
    // no surrounding text, no cursor position.
    switch (query) {
    case Qt::ImEnabled:
        return false;
    case Qt::ImHints:
        return static_cast<int>(kInputMethodHints);
    default:
        return QVariant();
    }
}

bool PinField::event(QEvent* event) {
    // Accepting the override makes Qt deliver these keys to the field as key presses rather than
    // to a shortcut on the same keys.
    if (event->type() == QEvent::ShortcutOverride) {
        // The field's own keys are not taken by shortcuts.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::SelectAll) || isEditingKey(key->key()) || isTyping(key)) {
            key->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void PinField::keyPressEvent(QKeyEvent* event) {
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    const bool control = (event->modifiers() & Qt::ControlModifier) != 0;
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    // Nothing can be copied out or pasted in, and there is no history to undo.
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut) ||
        event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Undo) ||
        event->matches(QKeySequence::Redo)) {
        return;  // taken, and nothing happens
    }
    switch (event->key()) {
    case Qt::Key_Backspace:
        // A selection is removed whole; only without one does the key remove a single character.
        if (hasSelectedText()) {
            removeRange(selectionStart(), selectionEnd());
        } else if (cursor_ > 0) {
            removeRange(cursor_ - 1, cursor_);
        }
        return;
    case Qt::Key_Delete:
        if (hasSelectedText()) {
            removeRange(selectionStart(), selectionEnd());
        } else if (cursor_ < length_) {
            removeRange(cursor_, cursor_ + 1);
        }
        return;
    case Qt::Key_Home:
        moveCaret(0, shift);
        return;
    case Qt::Key_End:
        moveCaret(length_, shift);
        return;
    case Qt::Key_Left:
        // A hidden text has no words: a word step goes to the start.
        if (control) {
            moveCaret(0, shift);
        } else if (hasSelectedText() && !shift) {
            moveCaret(selectionStart(), false);
        } else {
            moveCaret(cursor_ - 1, shift);
        }
        return;
    case Qt::Key_Right:
        if (control) {
            moveCaret(length_, shift);
        } else if (hasSelectedText() && !shift) {
            moveCaret(selectionEnd(), false);
        } else {
            moveCaret(cursor_ + 1, shift);
        }
        return;
    default:
        break;
    }
    // A refused text is not wiped here; the release of the same key wipes it if it counts as
    // typing.
    if (isTyping(event)) {
        const QString text = event->text();
        if (insertTyped(text)) wipeKeyText(text);
        return;  // taken, or refused as a whole
    }
    // Enter, Escape, F1 and the rest belong to the dialog.
    event->ignore();
}

void PinField::keyReleaseEvent(QKeyEvent* event) {
    // Ignored so the release still travels on to the dialog.
    if (isTyping(event)) wipeKeyText(event->text());
    event->ignore();
}

void PinField::inputMethodEvent(QInputMethodEvent* event) {
    // Never expected (the field takes no input method); whatever one sends is dropped.
    event->ignore();
}

// Refuses the whole text when it holds a lone surrogate, a control or more than
// kMaxCharactersPerKey code points. Surrogate pairs join into one character. It then replaces the
// selection, or inserts at the caret when none is selected. For example, with 5 characters,
// selection 1..3 and one typed character: the characters at 3..5 move to 2..4, the new one lands
// at 1, slot 4 is wiped, and the length becomes 4 with the caret at 2.
bool PinField::insertTyped(const QString& text) {
    if (chars_ == nullptr) return false;
    char32_t typed[kMaxCharactersPerKey] = {};
    int count = 0;
    bool ok = true;
    for (qsizetype i = 0; ok && i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            c = QChar::surrogateToUcs4(text.at(i).unicode(), text.at(i + 1).unicode());
            ++i;
        } else if (QChar::isSurrogate(c)) {
            ok = false;
            break;
        }
        // The count is checked before storing, so a ninth code point refuses the text rather than
        // overflowing `typed`.
        if (isControl(c) || count == kMaxCharactersPerKey) {
            ok = false;
            break;
        }
        typed[count++] = c;
    }
    const int start = selectionStart();
    const int end = selectionEnd();
    const int removed = end - start;
    // Refused too when nothing was typed or the result would pass kMaxCharacters.
    if (ok && count > 0 && length_ - removed + count <= kMaxCharacters) {
        const int newLength = length_ - removed + count;
        std::memmove(chars_ + start + count, chars_ + end,
                     static_cast<std::size_t>(length_ - end) * sizeof(char32_t));
        std::memcpy(chars_ + start, typed, static_cast<std::size_t>(count) * sizeof(char32_t));
        // When the text shrinks, the slots past the new length still hold the old characters.
        if (newLength < length_) {
            secureWipe(chars_ + newLength,
                       static_cast<std::size_t>(length_ - newLength) * sizeof(char32_t));
        }
        length_ = newLength;
        cursor_ = anchor_ = start + count;
        if (removed > 0) {
            announce(QAccessibleTextUpdateEvent(this, start, QString(removed, kSecretMaskCharacter),
                                                QString(count, kSecretMaskCharacter)));
        } else {
            announce(QAccessibleTextInsertEvent(this, start, QString(count, kSecretMaskCharacter)));
        }
        // As a line edit does: the caret's move follows the change (a screen reader refreshes
        // the braille line on it).
        announce(QAccessibleTextCursorEvent(this, cursor_));
        scrollToCaret();
        restartBlinking();
    } else {
        ok = false;
    }
    // The local copy is wiped on every path, accepted or refused.
    secureWipe(typed, sizeof typed);
    return ok;
}

// Expects 0 <= start <= end <= length. Removing 2..4 of 6: the characters at 4..6 move to 2..4,
// slots 4 and 5 are wiped, and the length becomes 4.
void PinField::removeRange(int start, int end) {
    const int removed = end - start;
    if (removed <= 0) return;
    std::memmove(chars_ + start, chars_ + end,
                 static_cast<std::size_t>(length_ - end) * sizeof(char32_t));
    secureWipe(chars_ + length_ - removed, static_cast<std::size_t>(removed) * sizeof(char32_t));
    length_ -= removed;
    cursor_ = anchor_ = start;
    announce(QAccessibleTextRemoveEvent(this, start, QString(removed, kSecretMaskCharacter)));
    announce(QAccessibleTextCursorEvent(this, cursor_));
    scrollToCaret();
    restartBlinking();
}

void PinField::moveCaret(int position, bool extend) {
    const int oldCursor = cursor_;
    const int oldAnchor = anchor_;
    cursor_ = std::clamp(position, 0, length_);
    // With extend, the anchor stays put, so the selection runs from it to the new caret.
    if (!extend) anchor_ = cursor_;
    afterCaretChange(oldCursor, oldAnchor);
}

// A selection event is sent when a selection existed before or exists now, so dropping a selection
// is heard too; a plain move sends a cursor event. Nothing happens when neither end moved.
void PinField::afterCaretChange(int oldCursor, int oldAnchor) {
    if (oldCursor == cursor_ && oldAnchor == anchor_) return;
    const bool hadSelection = oldCursor != oldAnchor;
    if (hadSelection || hasSelectedText()) {
        QAccessibleTextSelectionEvent event(this, selectionStart(), selectionEnd());
        event.setCursorPosition(cursor_);
        QAccessible::updateAccessibility(&event);
    } else {
        announce(QAccessibleTextCursorEvent(this, cursor_));
    }
    scrollToCaret();
    restartBlinking();
}

// Works in pixels. While all masks fit, scroll_ is 0. Otherwise the caret is kept within the
// visible width, one pixel beyond the last mask allowed: width 100, w 8, caret at 20 of 20 gives
// caret 160 and scroll 61, which is also the upper clamp.
void PinField::scrollToCaret() {
    const int width = textRect().width();
    const int w = maskWidth();
    const int total = length_ * w;
    const int caret = cursor_ * w;
    if (total < width) {
        scroll_ = 0;
        return;
    }
    if (caret - scroll_ > width - 1) scroll_ = caret - width + 1;
    if (caret < scroll_) scroll_ = caret;
    scroll_ = std::clamp(scroll_, 0, total - width + 1);
}

// Shows the caret at once after each change, then toggles it every half flash time. A flash time
// below 2 (0 means no blinking) stops the timer and leaves the caret shown.
void PinField::restartBlinking() {
    caretVisible_ = true;
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash >= 2) {
        blink_.start(flash / 2, this);
    } else {
        blink_.stop();
    }
    update();
}

void PinField::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    QStyleOptionFrame panel;
    initPanel(panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);

    const QRect line = textRect();
    // One extra pixel on the right, so a caret after the last visible mask is not clipped.
    painter.setClipRect(line.adjusted(0, -kVerticalMargin, 1, kVerticalMargin));
    const QPalette& colours = palette();
    const int w = maskWidth();
    const int baseline = line.y() + fontMetrics().ascent();
    // Only the visible cells are drawn: scroll 61, w 8 and width 100 give cells 7 up to 21 (or the
    // length).
    const int first = std::min(length_, scroll_ / w);
    const int last = std::min(length_, (scroll_ + line.width()) / w + 1);
    const QString mask(1, kSecretMaskCharacter);
    if (hasSelectedText()) {
        const int from = std::max(first, selectionStart());
        const int to = std::min(last, selectionEnd());
        if (from < to) {
            painter.fillRect(QRect(line.x() - scroll_ + from * w, line.y(), (to - from) * w,
                                   line.height()),
                             colours.brush(QPalette::Highlight));
        }
    }
    for (int i = first; i < last; ++i) {
        const bool selected = i >= selectionStart() && i < selectionEnd();
        painter.setPen(colours.color(selected ? QPalette::HighlightedText : QPalette::Text));
        // One mask per character, each at its own cell, so the caret and the cells agree.
        painter.drawText(line.x() - scroll_ + i * w, baseline, mask);
    }
    if (hasFocus() && caretVisible_) {
        painter.fillRect(QRect(line.x() - scroll_ + cursor_ * w, line.y(), 1, line.height()),
                         colours.color(QPalette::Text));
    }
}

void PinField::focusInEvent(QFocusEvent* event) {
    // Reached with the tab key (or a mnemonic), the field selects what it holds, so that
    // typing replaces it; a click places the caret instead.
    const Qt::FocusReason reason = event->reason();
    if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
         reason == Qt::ShortcutFocusReason) &&
        !hasSelectedText()) {
        selectAll();
    }
    restartBlinking();
    QWidget::focusInEvent(event);
}

void PinField::focusOutEvent(QFocusEvent* event) {
    const Qt::FocusReason reason = event->reason();
    // The selection collapses only when focus truly moves on; a deactivated window or an opened
    // popup leaves it, so coming back finds it as it was.
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
        moveCaret(cursor_, false);
    }
    blink_.stop();
    caretVisible_ = false;
    update();
    QWidget::focusOutEvent(event);
}

void PinField::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // With Shift, the click extends the selection from the anchor.
    moveCaret(offsetAt(event->position().toPoint()),
              (event->modifiers() & Qt::ShiftModifier) != 0);
}

void PinField::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        // Dragging with the left button down extends the selection from where the press put the
        // anchor.
        moveCaret(offsetAt(event->position().toPoint()), true);
    }
}

void PinField::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) selectAll();
}

void PinField::timerEvent(QTimerEvent* event) {
    // Other timers go on to the base class; only the blink timer toggles the caret.
    if (event->timerId() != blink_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    caretVisible_ = !caretVisible_;
    update();
}

void PinField::changeEvent(QEvent* event) {
    switch (event->type()) {
    // A new font or style changes the mask width and the text rectangle, so the scroll is worked
    // out again.
    case QEvent::FontChange:
    case QEvent::StyleChange:
        scrollToCaret();
        update();
        break;
    case QEvent::EnabledChange:
    case QEvent::PaletteChange:
        update();
        break;
    default:
        break;
    }
    QWidget::changeEvent(event);
}
