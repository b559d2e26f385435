/*
 * Gives two custom widgets their accessibility through a factory that Qt consults for each object
 * needing an accessible interface. A readout label becomes read-only static text that also offers
 * the text interface; an announcer widget becomes a plain notification. The readout's interface
 * reads the label's current text on every call and keeps no copy. Caret and selection queries
 * answer as for an empty selection at offset 0, and geometry queries answer with an empty
 * rectangle or -1.
 */
#include "AccessibleWidgets.h"

#include <QAccessibleWidget>
#include <QRect>

#include "Announcer.h"
#include "ReadoutLabel.h"

namespace {

// A read-only text without caret or selection: what the readout shows.
class ReadoutAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ReadoutAccessible(ReadoutLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text which) const override {
        QString result = QAccessibleWidget::text(which);  // the accessible name, when set
        // Without an accessible name set, the name is whatever the label shows at that moment.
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
        // An end past the text, or a negative end, means the end of the text: for "1234", text(1,
        // -1) gives "234", and text(3, 2) gives an empty string.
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
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return QString();
    }

private:
    QString shown() const { return static_cast<const QLabel*>(widget())->text(); }
};

// Returning nullptr leaves the object to Qt's own accessible interfaces.
QAccessibleInterface* accessibleWidget(const QString& className, QObject* object) {
    // Neither class has a meta-object of its own: Qt asks with the name of its base class.
    if (className == QLatin1String("QLabel")) {
        if (auto* readout = dynamic_cast<ReadoutLabel*>(object)) return new ReadoutAccessible(readout);
    } else if (className == QLatin1String("QWidget")) {
        if (auto* announcer = dynamic_cast<Announcer*>(object)) {
            return new QAccessibleWidget(announcer, QAccessible::Notification);
        }
    }
    return nullptr;
}

}  // namespace

void installAccessibleWidgets() {
    // A function-local static is initialised once, so repeated calls register the factory only
    // once.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleWidget);
        return true;
    }();
    (void)installed;
}
