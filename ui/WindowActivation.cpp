#include "WindowActivation.h"

#include <QApplication>
#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>

namespace {

constexpr char kActivationTokenVariable[] = "XDG_ACTIVATION_TOKEN";

void restoreAndRaise(QWidget* window) {
    if (window->windowState() & Qt::WindowMinimized) {
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    }
    window->show();
    window->raise();
}

// Qt's Wayland plugin activates a window through xdg-activation with the token in
// XDG_ACTIVATION_TOKEN and takes the variable out when it has used it; where the compositor
// has no xdg-activation it is left, and taken out here, so that no later activation uses a
// stale token.
void activate(QWidget* window, const std::string& activationToken) {
    const bool withToken = !activationToken.empty() &&
                           QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    if (withToken) {
        qputenv(kActivationTokenVariable, QByteArray::fromStdString(activationToken));
    }
    window->activateWindow();
    if (withToken) {
        qunsetenv(kActivationTokenVariable);
    }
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
