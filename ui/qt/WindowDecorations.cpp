#include "WindowDecorations.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QObject>
#include <QSpacerItem>
#include <QWidget>

namespace {

// What Qt's own frame on Wayland takes beside the title: the icon, the three buttons and
// the margins, with some room to spare (the title is centred).
constexpr int kFrameButtonsWidth = 200;

class Unmaximizer : public QObject {
public:
    explicit Unmaximizer(QWidget* window) : QObject(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowStateChange) {
            auto* window = static_cast<QWidget*>(watched);
            if (window->windowState() & Qt::WindowMaximized) {
                window->setWindowState(window->windowState() & ~Qt::WindowMaximized);
            }
        }
        return false;
    }
};

bool qtDrawsTheFrame() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace

void keepUnmaximized(QWidget* window) {
    window->installEventFilter(new Unmaximizer(window));
}

void makeRoomForTitle(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!qtDrawsTheFrame() || grid == nullptr) {
        return;
    }
    QFont titleFont = box.font();
    titleFont.setBold(true);
    const int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) +
                      kFrameButtonsWidth;
    // QMessageBox sizes itself from its layout: a spacer across it is the least width.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}
