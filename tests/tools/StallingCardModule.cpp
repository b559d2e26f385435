// A card module whose CardAcquireContext does not come back for a minute, as a card that
// stops answering, or a card another program took meanwhile, keeps the caller waiting: the
// diagnosis must give up on it within its limit and still report.

#include <chrono>
#include <thread>

#include "CardModuleInterface.h"

extern "C" __attribute__((visibility("default"))) CM_DWORD CM_API
CardAcquireContext(CARD_DATA* /*cardData*/, CM_DWORD /*flags*/) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return scard::F_INTERNAL_ERROR;
}
