#include "StartBeforeToolkit.h"

#include <utility>

#include "PlatformPaths.h"

StartBeforeToolkit::StartBeforeToolkit() {
    // A later instance only asks the first to come to the front: no card for it.
    if (!claim_.take()) return;
    try {
        cardPreparation_ = std::make_unique<CardPreparation>(platform::kSmartCardDatabaseRoot);
    } catch (...) {  // std::bad_alloc: the start-up then runs each step when it comes
        return;
    }
    // Without a thread, the start-up runs each step when it comes, as a Retry does.
    cardPreparation_->startWorker([this] { workerLocale_.useOnThisThread(); });
}

StartBeforeToolkit::~StartBeforeToolkit() = default;

InstanceClaim StartBeforeToolkit::takeInstanceClaim() noexcept {
    return std::move(claim_);
}

std::unique_ptr<CardPreparation> StartBeforeToolkit::takeCardPreparation() noexcept {
    return std::move(cardPreparation_);
}
