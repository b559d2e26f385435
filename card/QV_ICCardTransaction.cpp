#include <chrono>
#include <thread>

#include "QV_ICCard.h"

void QV_ICCard::beginTransaction() {
    inTransaction = false;
    if (hCard == 0) throw QV_RVException("QV_ICCard::beginTransaction", scard::F_INTERNAL_ERROR);
    scBeginTransaction();
    inTransaction = true;
}

void QV_ICCard::endTransaction(bool reportErrors) {
    inTransaction = false;
    if (hCard == 0) {
        if (reportErrors) {
            throw QV_RVException("QV_ICCard::endTransaction", scard::F_INTERNAL_ERROR);
        }
        return;
    }
    scEndTransaction(reportErrors);
}

// After a reset the handle answers SCARD_W_RESET_CARD until it is reconnected. pcsc-lite
// keeps the handle (and a transaction held on it) across SCardReconnect; Windows keeps the
// handle. The short wait lets the reader finish the reset before the card is asked again.
ResultCode QV_ICCard::reconnectAfterReset() noexcept {
    std::this_thread::sleep_for(std::chrono::milliseconds(kResetWaitMs));
    DWORD activeProtocol = 0;  // not kept: protocol stays as the status query gave it
    return toResultCode(SCardReconnect(hCard, SCARD_SHARE_SHARED,
                                       SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD,
                                       &activeProtocol));
}

void QV_ICCard::scBeginTransaction() {
    for (int reconnects = 0;;) {
        ResultCode result = toResultCode(SCardBeginTransaction(hCard));
        if (result == scard::E_INVALID_VALUE) {
            // Some services answer a begin on a reset card with INVALID_VALUE; the status
            // query tells a reset (or lost) card from a handle that really refuses.
            const ResultCode probe = probeStatus();
            if (probe == scard::S_SUCCESS) {
                throw QV_RVException("QV_ICCard::scBeginTransaction", scard::E_INVALID_VALUE);
            }
            result = probe;
        }
        if (result == scard::W_RESET_CARD) {
            const ResultCode reconnect = reconnectAfterReset();
            if (reconnect != scard::S_SUCCESS) {
                throw QV_RVException("QV_ICCard::scBeginTransaction", reconnect);
            }
            if (++reconnects >= kResetRetries) {
                throw QV_RVException("QV_ICCard::scBeginTransaction", scard::W_RESET_CARD);
            }
            continue;
        }
        if (result != scard::S_SUCCESS) throw QV_RVException("QV_ICCard::scBeginTransaction", result);
        return;
    }
}

void QV_ICCard::scEndTransaction(bool reportErrors) {
    ResultCode result = scard::S_SUCCESS;
    for (int reconnects = 0;;) {
        result = toResultCode(SCardEndTransaction(hCard, SCARD_LEAVE_CARD));
        if (result != scard::W_RESET_CARD) break;
        const ResultCode reconnect = reconnectAfterReset();
        if (reconnect != scard::S_SUCCESS) {
            result = reconnect;
            break;
        }
        if (++reconnects >= kResetRetries) break;  // result stays W_RESET_CARD
    }
    if (result == scard::S_SUCCESS) return;
    // No transaction held: the connection is still sound. Any other failure leaves the
    // handle in an unknown state, so the card is let go.
    if (result != scard::E_NOT_TRANSACTED) release();
    if (reportErrors) throw QV_RVException("QV_ICCard::scEndTransaction", result);
}

ResultCode QV_ICCard::probeStatus() noexcept {
    char names[256] = {};
    DWORD namesLength = sizeof names;
    std::uint8_t scratchAtr[kAtrCapacity] = {};
    DWORD atrLength = sizeof scratchAtr;
    DWORD state = 0;
    DWORD activeProtocol = 0;
    return toResultCode(SCardStatusA(hCard, names, &namesLength, &state, &activeProtocol,
                                     scratchAtr, &atrLength));
}
