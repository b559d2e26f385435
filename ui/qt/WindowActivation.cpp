#include "WindowActivation.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

#include "WaylandActivation.h"

namespace {

void restoreAndRaise(QWidget* window) {
    if (window->windowState() & Qt::WindowMinimized) {
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    }
    window->show();
    window->raise();
}

// On Wayland the window is activated on Qt's own connection with the later instance's token;
// without one it asks for attention with a token of its own, which no user action stands
// behind: the compositor decides what to show. X11 lets the window activate itself.
void activate(QWidget* window, const std::string& activationToken) {
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        if (!activationToken.empty()) {
            activateWaylandWindow(window->windowHandle(), activationToken);
        } else {
            requestWaylandAttention(window->windowHandle());
        }
        return;
    }
    window->activateWindow();
}

}  // namespace

bool bringWindowToFront(const QString& title, const std::string& activationToken) {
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
    activate(target, activationToken);
    return true;
}
