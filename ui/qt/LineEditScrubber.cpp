#include "LineEditScrubber.h"

#include <QAccessible>
#include <QLineEdit>
#include <QSignalBlocker>

#include "SecureWipe.h"

namespace {

void dropEvent(QAccessibleEvent* /*event*/) {}

}  // namespace

LineEditScrubber::LineEditScrubber(QLineEdit* field) : QObject(field), field_(field) {
    // textChanged comes after the field has made its new display copy.
    connect(field, &QLineEdit::textChanged, this, &LineEditScrubber::takeCopies);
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

void LineEditScrubber::scrub() {
    field_->setText(QString());  // the field lets go of its text, which takeCopies retires
    wipeRetired();               // and which this wipes now that the field has let go

    // The undo history is a list of typed characters that emptying the field only shortens:
    // filling it with spaces overwrites them where they are. Nothing of this is meant for the
    // holder: the accessibility bus hears none of it and no signal leaves the field.
    const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(dropEvent);
    {
        const QSignalBlocker quiet(field_);
        const int limit = field_->maxLength();
        field_->setMaxLength(kHistoryEntries);
        field_->insert(QString(kHistoryEntries, u' '));
        field_->setText(QString());
        field_->setMaxLength(limit);
    }
    QAccessible::installUpdateHandler(previous);
}
