#pragma once
// What the program does before its toolkit is loaded. Loading and starting the toolkit (its
// libraries' loading and set-up, QApplication, the display connection) and powering up the
// card need nothing of each other, so the first instance takes its instance lock and sets the
// card's side of the start-up going on a worker before the front end is even loaded; the
// workflow reports that worker's outcomes later, in the start-up's order. Made by main,
// before the front end is loaded, and kept until the front end has returned.

#include <memory>

#include "CardPreparation.h"
#include "InstanceClaim.h"
#include "ToolkitLocale.h"

class StartBeforeToolkit {
public:
    StartBeforeToolkit();
    StartBeforeToolkit(const StartBeforeToolkit&) = delete;
    StartBeforeToolkit& operator=(const StartBeforeToolkit&) = delete;
    // A preparation not handed over is cancelled here (its card let go).
    virtual ~StartBeforeToolkit();

    // The single-instance check's first half, for the front end's OskerinModule.
    InstanceClaim takeInstanceClaim() noexcept;
    // The first start-up's card side, under way; null in a later instance, once taken, or
    // when it could not be made (the start-up then runs each step when it comes).
    std::unique_ptr<CardPreparation> takeCardPreparation() noexcept;
    // The locale the worker converts text in (ToolkitLocale).
    const ToolkitLocale& workerLocale() const { return workerLocale_; }

private:
    InstanceClaim claim_;
    // The worker's locale; declared before the preparation, so it goes after its worker.
    ToolkitLocale workerLocale_;
    std::unique_ptr<CardPreparation> cardPreparation_;
};
