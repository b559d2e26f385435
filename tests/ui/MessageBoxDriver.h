#pragma once
// Answering message boxes from a test: a handler scheduled before the step that opens a box
// waits for it, records what it shows and closes it as a person would.

#include <functional>
#include <memory>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

// What a message box showed.
struct SeenBox {
    bool seen = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* parent = nullptr;
    QMessageBox::StandardButtons buttons;
};

// Waits (from the event loop) for the next message box to open, records it in `seen` and
// hands it to `answer`, which must close it.
inline void answerNextBox(const std::shared_ptr<SeenBox>& seen,
                          std::function<void(QMessageBox*)> answer) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, seen, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        seen->seen = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        seen->parent = box->parentWidget();
        seen->buttons = box->standardButtons();
        answer(box);
    });
    poll->start(10);
}

// Answers the next box by pressing `button`.
inline std::shared_ptr<SeenBox> pressInNextBox(QMessageBox::StandardButton button) {
    auto seen = std::make_shared<SeenBox>();
    answerNextBox(seen, [button](QMessageBox* box) { box->button(button)->click(); });
    return seen;
}
