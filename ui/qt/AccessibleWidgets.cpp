/*
 * Registers a factory that Qt's accessibility layer asks, by class name, for each widget's
 * accessible interface. It returns custom interfaces for three kinds of the dialog's widgets:
 * readout labels become read-only static text, the announcer becomes a notification, and PIN
 * fields become editable password text whose text is always the field's mask. The PIN interface
 * passes selection, caret, geometry and hit-testing on to the field itself.
 * installAccessibleWidgets registers the factory once per process, and any other widget gets the
 * interface Qt would give it anyway.
 */
#include "AccessibleWidgets.h"

#include <algorithm>

#include <QAccessibleWidget>
#include <QRect>

#include "Announcer.h"
#include "PinField.h"
#include "ReadoutLabel.h"

namespace {

// A read-only text without caret or selection: what the readout shows.
class ReadoutAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ReadoutAccessible(ReadoutLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText) {}

    // Exposing the text interface lets assistive technology query the readout's characters as well
    // as its name.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text which) const override {
        QString result = QAccessibleWidget::text(which);  // the accessible name, when set
        // An accessible name set by the program, such as the challenge's spoken form, wins over
        // the shown text; the shown text is used only while no name is set.
        if (which == QAccessible::Name && result.isEmpty()) result = shown();
        return result;
    }

    QAccessible::State state() const override {
        QAccessible::State result = QAccessibleWidget::state();
        result.readOnly = true;
        result.selectableText = true;
        return result;
    }

    // QAccessibleTextInterface
    QString text(int startOffset, int endOffset) const override {
        const QString all = shown();
        // A negative or too large end means "to the end". For example, on "ABCD", text(1, -1)
        // gives end 4 and so "BCD"; a start at or past the end gives an empty string.
        if (endOffset < 0 || endOffset > all.size()) endOffset = static_cast<int>(all.size());
        if (startOffset < 0 || startOffset >= endOffset) return QString();
        return all.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(shown().size()); }
    void selection(int, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return QRect(); }
    // -1 means no character is at any point, which matches characterRect giving empty rectangles.
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return QString();
    }

private:
    // The factory builds this interface only for ReadoutLabel objects, which are labels. The text
    // is read again on every call, so each query sees what is displayed now.
    QString shown() const { return static_cast<const QLabel*>(widget())->text(); }
};

// The field on the accessibility bus: an editable text with the password state, whose text is
// the mask, one character for each character held. Selection and caret are the field's own.
class PinFieldAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit PinFieldAccessible(PinField* field)
        : QAccessibleWidget(field, QAccessible::EditableText) {}

    PinField* field() const { return static_cast<PinField*>(widget()); }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = true;
        state.passwordEdit = true;
        state.selectableText = true;
        state.multiLine = false;
        return state;
    }

    QString text(QAccessible::Text t) const override {
        // The value is the mask of the whole field, never the characters it holds.
        if (t == QAccessible::Value) return field()->maskText(0, field()->characterCount());
        return QAccessibleWidget::text(t);
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        // The field has at most one selection, so only index 0 can report a range.
        if (selectionIndex == 0 && field()->hasSelectedText()) {
            *startOffset = field()->selectionStart();
            *endOffset = field()->selectionEnd();
        }
    }
    int selectionCount() const override { return field()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override {
        field()->setSelection(startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override {
        // Putting the caret where it already is is the call used here to drop the selection.
        if (selectionIndex == 0) field()->setCursorPosition(field()->cursorPosition());
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex == 0) field()->setSelection(startOffset, endOffset);
    }
    int cursorPosition() const override { return field()->cursorPosition(); }
    void setCursorPosition(int position) override { field()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override {
        return field()->maskText(startOffset, endOffset);
    }
    int characterCount() const override { return field()->characterCount(); }
    // A hidden text has characters but no words, sentences or lines: a unit other than a
    // character is the whole text.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                         int* endOffset) const override {
        const int count = field()->characterCount();
        // The offset is clamped to 0..count. For example, with count 4 and offset 4, a character
        // boundary gives 4..min(5, 4), an empty range at the end.
        offset = std::clamp(offset, 0, count);
        if (boundary == QAccessible::CharBoundary) {
            *startOffset = offset;
            *endOffset = std::min(offset + 1, count);
        } else {
            *startOffset = 0;
            *endOffset = count;
        }
        return field()->maskText(*startOffset, *endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary,
                             int* startOffset, int* endOffset) const override {
        offset = std::clamp(offset, 0, field()->characterCount());
        *startOffset = *endOffset = 0;
        // Only a character boundary with something before it gives a range. With the whole text as
        // the only other unit, nothing comes before it, so the range is empty at 0.
        if (boundary == QAccessible::CharBoundary && offset > 0) {
            *startOffset = offset - 1;
            *endOffset = offset;
        }
        return field()->maskText(*startOffset, *endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                            int* endOffset) const override {
        const int count = field()->characterCount();
        offset = std::clamp(offset, 0, count);
        *startOffset = *endOffset = count;
        // With count 4, offset 2 gives 3..4, while offset 3 fails 4 < 4 and gives the empty range
        // at 4. Any other boundary is also empty at the end.
        if (boundary == QAccessible::CharBoundary && offset + 1 < count) {
            *startOffset = offset + 1;
            *endOffset = offset + 2;
        }
        return field()->maskText(*startOffset, *endOffset);
    }
    QRect characterRect(int offset) const override {
        const QRect r = field()->characterRect(offset);
        // Field coordinates become screen coordinates, as the interface expects; an empty
        // rectangle is passed on unchanged.
        return r.isEmpty() ? r : QRect(field()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        // The point arrives in screen coordinates and is mapped into the field's coordinates
        // before the lookup.
        return field()->offsetAt(field()->mapFromGlobal(point));
    }
    // Only the end index is used: the caret is placed there.
    void scrollToSubstring(int /*startIndex*/, int endIndex) override {
        field()->setCursorPosition(endIndex);
    }
    QString attributes(int /*offset*/, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = field()->characterCount();
        return QString();
    }
};

QAccessibleInterface* accessibleWidget(const QString& className, QObject* object) {
    if (className == QLatin1String("PinField")) {
        // The class name has already matched, so qobject_cast only confirms the object before the
        // field is wrapped.
        if (auto* field = qobject_cast<PinField*>(object)) return new PinFieldAccessible(field);
    }
    // The readout and the announcer have no meta-object of their own: Qt asks with the name
    // of their base class.
    if (className == QLatin1String("QLabel")) {
        // dynamic_cast is needed because the name is only "QLabel". A plain label fails the cast
        // and falls through to null.
        if (auto* readout = dynamic_cast<ReadoutLabel*>(object)) return new ReadoutAccessible(readout);
    } else if (className == QLatin1String("QWidget")) {
        if (auto* announcer = dynamic_cast<Announcer*>(object)) {
            return new QAccessibleWidget(announcer, QAccessible::Notification);
        }
    }
    // Null leaves the object to Qt's other factories and its default interfaces.
    return nullptr;
}

}  // namespace

void installAccessibleWidgets() {
    // A function-local static runs its initialiser once, even when several widget constructors
    // call this, so the factory is never added twice.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleWidget);
        return true;
    }();
    (void)installed;
}
