/*
 * Refuses card-module calls unless the library and its CardAcquireContext entry are both held.
 */
#include "QV_LoadCM.h"

void QV_LoadCM::checkLibrary() {
    // A loaded library whose entry was never resolved still fails here.
    if (!isLoaded() || acquireContext_ == nullptr) {
        throw QV_RVException("QV_LoadCM::checkLibrary", scard::F_INTERNAL_ERROR);
    }
}
