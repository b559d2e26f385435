#include "ResponseClipboard.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

#include "PastedText.h"
#include "SecureWipe.h"

namespace {

bool isCopyOrCut(const QKeyEvent* key) {
    return key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut);
}

// Whether `action` of a line edit's standard menu is the one named `name` ("edit-copy"): by
// its object name where Qt gives one, otherwise by its (translated) text.
bool isStandardAction(const QAction* action, QLatin1String name, const char* text) {
    if (!action->objectName().isEmpty()) return action->objectName() == name;
    return action->text().section(u'\t', 0, 0) == QLineEdit::tr(text);
}

}  // namespace

ResponseClipboard::ResponseClipboard(QLineEdit* field) : QObject(field), field_(field) {
    field->setDragEnabled(false);  // the response is not dragged out
    field->installEventFilter(this);
    // On X11 a line edit offers what is selected in it as the selection (middle-click paste)
    // to every client of the display. The tool holds no selection: one it has just taken is
    // given up at once.
    QClipboard* clipboard = QGuiApplication::clipboard();
    connect(clipboard, &QClipboard::selectionChanged, this, [clipboard] {
        if (clipboard->ownsSelection()) clipboard->clear(QClipboard::Selection);
    });
}

void ResponseClipboard::paste(QClipboard::Mode mode) {
    QString text = QGuiApplication::clipboard()->text(mode);
    insertNormalised(text);
}

void ResponseClipboard::insertNormalised(QString& text) {
    if (text.isEmpty()) return;
    // data() gives this copy a buffer of its own, which is the one changed and wiped.
    const qsizetype length = text.size();
    const std::size_t kept = normalisePastedText(reinterpret_cast<char16_t*>(text.data()),
                                                 static_cast<std::size_t>(length));
    text.truncate(static_cast<qsizetype>(kept));  // in place: the rest is wiped already
    field_->insert(text);
    // The field copies what it takes; should it share this buffer instead, the buffer is the
    // field's now and is wiped with the field's copies.
    if (text.isDetached()) {
        secureWipe(text.data(), static_cast<std::size_t>(text.capacity()) * sizeof(QChar));
    }
    text = QString();
}

void ResponseClipboard::showMenu(const QPoint& globalPosition) {
    QMenu* menu = field_->createStandardContextMenu();
    for (QAction* action : menu->actions()) {
        if (isStandardAction(action, QLatin1String("edit-cut"), "Cu&t") ||
            isStandardAction(action, QLatin1String("edit-copy"), "&Copy")) {
            menu->removeAction(action);
        } else if (isStandardAction(action, QLatin1String("edit-paste"), "&Paste")) {
            action->disconnect();
            connect(action, &QAction::triggered, this, [this] { paste(QClipboard::Clipboard); });
        }
    }
    menu->exec(globalPosition);
    delete menu;
}

bool ResponseClipboard::eventFilter(QObject* watched, QEvent* event) {
    if (watched != field_) return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) && !field_->hasSelectedText()) {
            event->ignore();  // the dialog's copy of the challenge
            return true;
        }
        break;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (isCopyOrCut(key)) {
            return true;  // refused: the response stays in the field
        }
        if (key->matches(QKeySequence::Paste)) {
            paste(QClipboard::Clipboard);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::MiddleButton &&
            QGuiApplication::clipboard()->supportsSelection()) {
            if (field_->rect().contains(mouse->position().toPoint())) {
                field_->setCursorPosition(field_->cursorPositionAt(mouse->position().toPoint()));
                paste(QClipboard::Selection);
            }
            return true;
        }
        break;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (drop->mimeData()->hasText()) {
            field_->setCursorPosition(field_->cursorPositionAt(drop->position().toPoint()));
            QString text = drop->mimeData()->text();
            insertNormalised(text);
            drop->acceptProposedAction();
        }
        return true;
    }
    case QEvent::ContextMenu:
        showMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
