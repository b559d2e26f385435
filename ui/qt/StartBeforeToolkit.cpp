#include "StartBeforeToolkit.h"

#include "PlatformPaths.h"

StartBeforeToolkit::StartBeforeToolkit() {
    // A later instance only asks the first to come to the front: no card for it.
    if (!module.takeInstanceLock()) return;
    try {
        cardPreparation = std::make_unique<CardPreparation>(platform::kSmartCardDatabaseRoot);
    } catch (...) {  // std::bad_alloc: the start-up then runs each step when it comes
        return;
    }
    // Without a thread, the start-up runs each step when it comes, as a Retry does.
    cardPreparation->startWorker([this] { workerLocale_.useOnThisThread(); });
}

StartBeforeToolkit::~StartBeforeToolkit() = default;
