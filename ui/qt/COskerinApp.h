#pragma once
// The application object: starts the program once per user session, has the workflow
// prepare the card before the dialog is shown, runs the dialog and ends with it. The program
// has taken the instance lock and started on the card before the toolkit was loaded
// (StartBeforeToolkit); the application object goes on from there.

#include <memory>

#include <QApplication>

#include "CardPreparation.h"
#include "OskerinModule.h"
#include "PinKeystrokes.h"

class COskerinApp : public QApplication {
public:
    // `claim` and `preparation` come from StartBeforeToolkit (a claim not taken yet and no
    // preparation: the single-instance check and the start-up run when they come).
    COskerinApp(int& argc, char** argv, InstanceClaim&& claim,
                std::unique_ptr<CardPreparation> preparation);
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
    OskerinModule module;
    std::unique_ptr<CardPreparation> cardPreparation;
    PinKeystrokes pinKeystrokes;
};
