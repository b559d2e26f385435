#pragma once
// A library loader that also holds the card module's CardAcquireContext entry.

#include "CardModuleInterface.h"
#include "QV_LoadDll.h"

class QV_LoadCM : public QV_LoadDll {
public:
    // Throws "QV_LoadCM::checkLibrary" (SCARD_F_INTERNAL_ERROR) unless both the library and
    // its entry are held.
    void checkLibrary() override;

protected:
    PFN_CARD_ACQUIRE_CONTEXT acquireContext_ = nullptr;  // null while not resolved
};
