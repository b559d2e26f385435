#include "LineEditScrubber.h"

#include <QAccessible>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalBlocker>

#include "SecureWipe.h"

namespace {

void dropEvent(QAccessibleEvent* /*event*/) {}

// Keeps the accessibility bus from hearing what the field does meanwhile (nothing of it is
// meant for the holder).
class QuietAccessibility {
public:
    QuietAccessibility() : previous_(QAccessible::installUpdateHandler(dropEvent)) {}
    QuietAccessibility(const QuietAccessibility&) = delete;
    QuietAccessibility& operator=(const QuietAccessibility&) = delete;
    ~QuietAccessibility() { QAccessible::installUpdateHandler(previous_); }

private:
    QAccessible::UpdateHandler previous_;
};

// A history entry for each character removed and each inserted, and at most two markers
// (an edit's start and the selection it replaced).
constexpr int kMarkerEntries = 2;

}  // namespace

LineEditScrubber::LineEditScrubber(QLineEdit* field) : QObject(field), field_(field) {
    // textChanged comes after the field has made its new display copy.
    connect(field, &QLineEdit::textChanged, this, &LineEditScrubber::takeCopies);
    // Filters installed later run first: this one sees each event before the field's other
    // filters (the validator's) and before the field.
    field->installEventFilter(this);
    scrub();
}

LineEditScrubber::~LineEditScrubber() {
    retire(text_);
    retire(shown_);
    wipeRetired();
}

void LineEditScrubber::takeCopies() {
    // Holding the field's text makes the field copy it before its next change, so each old
    // text stays here, and is wiped here, rather than being freed by the field.
    retire(text_);
    retire(shown_);
    text_ = field_->text();
    shown_ = field_->displayText();
    wipeRetired();
}

void LineEditScrubber::retire(QString& text) {
    if (!text.isEmpty()) retired_.append(std::move(text));
    text = QString();
}

void LineEditScrubber::retireInput(const QString& text) {
    // Static (read-only) text is nobody's input. A text held here already (a key's press and
    // its release share theirs) is held once: a second hold would never let it go.
    if (text.isEmpty() || !text.data_ptr().isMutable()) return;
    for (const QString& held : std::as_const(retired_)) {
        if (held.data_ptr().isSharedWith(text.data_ptr())) return;
    }
    retired_.append(text);
}

void LineEditScrubber::wipeRetired() {
    // A copy the field still uses (or will free itself, as the old text it keeps while it
    // replaces its text) waits here for the next time.
    for (qsizetype i = retired_.size() - 1; i >= 0; --i) {
        QString& text = retired_[i];
        if (text.constData() == text_.constData() || text.constData() == shown_.constData()) {
            retired_.removeAt(i);  // still the field's own: it is held as such
        } else if (text.isDetached()) {
            secureWipe(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
            retired_.removeAt(i);
        }
    }
}

void LineEditScrubber::overwriteHistory() {
    // The undo history is a list of typed characters that emptying the field only shortens:
    // filling it with spaces overwrites them where they are.
    const QSignalBlocker quiet(field_);
    const int limit = field_->maxLength();
    field_->setMaxLength(kHistoryEntries);
    field_->insert(QString(kHistoryEntries, u' '));
    field_->setText(QString());
    field_->setMaxLength(limit);
    entries_ = 0;
}

void LineEditScrubber::scrub() {
    field_->setText(QString());  // the field lets go of its text, which takeCopies retires
    wipeRetired();               // and which this wipes now that the field has let go
    const QuietAccessibility quiet;
    overwriteHistory();
}

int LineEditScrubber::mostEntries(const QEvent* event) const {
    // An edit removes at most the whole text (a selection, a word, the rest of the line) and
    // inserts at most what the event brings; a paste, a drop or a context menu's action at
    // most the field's limit.
    const int text = static_cast<int>(field_->text().size());
    const int anything = text + field_->maxLength() + kMarkerEntries;
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (key->matches(QKeySequence::Paste)) return anything;
        return text + static_cast<int>(key->text().size()) + kMarkerEntries;
    }
    case QEvent::InputMethod: {
        const auto* input = static_cast<const QInputMethodEvent*>(event);
        return text + static_cast<int>(input->commitString().size()) + kMarkerEntries;
    }
    case QEvent::MouseButtonRelease:  // the X11 selection pasted by the middle button
        return static_cast<const QMouseEvent*>(event)->button() == Qt::MiddleButton ? anything
                                                                                      : 0;
    case QEvent::Drop:
    case QEvent::ContextMenu:
        return anything;
    default:
        return 0;
    }
}

void LineEditScrubber::renewHistory() {
    const int cursor = field_->cursorPosition();
    const int start = field_->selectionStart();
    const int length = field_->selectionLength();
    const bool modified = field_->isModified();
    // The field's own text: setting it back shares the same storage, so no copy is made.
    const QString kept = field_->text();
    {
        const QuietAccessibility quiet;
        const QSignalBlocker silent(field_);
        field_->setText(QString());
        overwriteHistory();
        field_->setText(kept);
        if (length > 0 && cursor == start) {
            field_->setSelection(start + length, -length);
        } else if (length > 0) {
            field_->setSelection(start, length);
        } else {
            field_->setCursorPosition(cursor);
        }
        field_->setModified(modified);
    }
    // The display copies made meanwhile: the field's new one is held, the old one wiped.
    takeCopies();
    ++renewals_;
}

bool LineEditScrubber::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_) {
        const int most = mostEntries(event);
        if (most > 0) {
            if (entries_ + most > kHistoryEntries) renewHistory();
            entries_ += most;
        }
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            retireInput(static_cast<QKeyEvent*>(event)->text());
        } else if (event->type() == QEvent::InputMethod) {
            retireInput(static_cast<QInputMethodEvent*>(event)->commitString());
        }
        wipeRetired();
    }
    return QObject::eventFilter(watched, event);
}
