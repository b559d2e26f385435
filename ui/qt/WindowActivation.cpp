#include "WindowActivation.h"

#include <QApplication>
#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>

#include "WaylandAttentionToken.h"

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
// stale token. Without a token from the later instance the window asks for attention with a
// token of its own, which no user action stands behind: the compositor decides what to show.
void activate(QWidget* window, const std::string& activationToken) {
    std::string token;
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        token = activationToken.empty() ? requestAttentionToken() : activationToken;
    }
    if (!token.empty()) {
        qputenv(kActivationTokenVariable, QByteArray::fromStdString(token));
    }
    window->activateWindow();
    if (!token.empty()) {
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
