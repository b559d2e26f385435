#pragma once
// Driving the modal dialog from a test: the test's steps run from a timer inside the dialog's
// modal run; message boxes are answered with MessageBoxDriver.h.

#include <functional>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include "COskerinDlg.h"
#include "MessageBoxDriver.h"

// The dialog's control named `name` (its objectName); a missing one ends the test program.
template <typename T>
T* child(COskerinDlg& dialog, const char* name) {
    T* widget = dialog.findChild<T*>(QString::fromLatin1(name));
    if (widget == nullptr) {
        qFatal("no control named %s", name);
    }
    return widget;
}

// Runs `dialog` modally while `steps` drive it; returns the run's result. The steps are to
// end the run; when they return (or fail) with the dialog still open, the run ends with -98.
// A guard ends a run that hangs in a box nobody answers with -99.
inline int runScripted(COskerinDlg& dialog, const std::function<void()>& steps,
                       int guardMs = 60000) {
    QTimer::singleShot(0, &dialog, [&dialog, steps] {
        // The offscreen platform has no window manager to give the new window the keyboard.
        dialog.activateWindow();
        QTRY_VERIFY(dialog.isActiveWindow());
        steps();
        if (dialog.isVisible()) {
            dialog.done(-98);
        }
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &dialog, [&dialog] {
        while (QWidget* modal = QApplication::activeModalWidget()) {
            if (modal == &dialog) break;
            modal->close();
        }
        dialog.done(-99);
    });
    guard.start(guardMs);
    return dialog.runModal();
}
