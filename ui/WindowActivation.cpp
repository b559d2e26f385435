#include "WindowActivation.h"

#include <QApplication>
#include <QWidget>

namespace {

void restoreAndRaise(QWidget* window) {
    if (window->windowState() & Qt::WindowMinimized) {
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    }
    window->show();
    window->raise();
}

}  // namespace

bool bringWindowToFront(const QString& title) {
    QWidget* target = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowTitle() == title) {
            restoreAndRaise(window);
            if (target == nullptr) {
                target = window;
            }
        }
    }
    if (target == nullptr) {
        return false;
    }
    // A modal box must stay above the dialog it belongs to and keep the keyboard.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal->isVisible() && modal->windowTitle() == title) {
        target = modal;
        target->raise();
    }
    target->activateWindow();
    return true;
}
