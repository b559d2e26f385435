#pragma once
// What the application does before its toolkit starts. Starting the toolkit (its libraries'
// set-up, QApplication, the display connection) and powering up the card need nothing of each
// other, so the first instance takes its instance lock and sets the card's side of the
// start-up going on a worker before QApplication is built; the workflow reports that
// worker's outcomes later, in the start-up's order. A base class of the application object,
// so that it is built before QApplication and goes after it.

#include <memory>

#include "CardPreparation.h"
#include "OskerinModule.h"
#include "ToolkitLocale.h"

class StartBeforeToolkit {
public:
    StartBeforeToolkit();
    StartBeforeToolkit(const StartBeforeToolkit&) = delete;
    StartBeforeToolkit& operator=(const StartBeforeToolkit&) = delete;
    // A preparation not handed over is cancelled here (its card let go).
    virtual ~StartBeforeToolkit();

protected:
    OskerinModule module;

private:
    // The worker's locale; declared before the preparation, so it goes after its worker.
    ToolkitLocale workerLocale_;

protected:
    // The first start-up's card side, under way; null in a later instance, or once handed to
    // the workflow.
    std::unique_ptr<CardPreparation> cardPreparation;
};
