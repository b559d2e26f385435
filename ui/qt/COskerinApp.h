#pragma once
// The application object: starts the program once per user session, has the workflow
// prepare the card before the dialog is shown, runs the dialog and ends with it. Its first
// base takes the instance lock and starts on the card before the toolkit starts.

#include <QApplication>

#include "PinKeystrokes.h"
#include "StartBeforeToolkit.h"

class COskerinApp : private StartBeforeToolkit, public QApplication {
public:
    COskerinApp(int& argc, char** argv);
    ~COskerinApp() override;

    // The whole run: single-instance check, the dialog object, the card's start-up, the
    // modal run, message 48 when that run ends neither with OK nor with Cancel. Returns
    // false on every path: the program never enters an event loop of its own.
    bool initInstance();
    // Releases the instance lock; the process's exit status (0).
    int exitInstance();

    // Every event of the application passes here before any event filter: keys typed into a
    // PIN field are delivered without the accessibility bus hearing them (PinKeystrokes).
    bool notify(QObject* receiver, QEvent* event) override;

private:
    PinKeystrokes pinKeystrokes;
};
