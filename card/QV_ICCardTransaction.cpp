#include <chrono>
#include <thread>

#include "PcscCall.h"
#include "QV_ICCard.h"

using pcsccall::pcscCall;
using pcsccall::throwOnFailure;

void QV_ICCard::beginTransaction() {
    inTransaction_ = false;
    if (hCard_ == 0) throw QV_RVException("QV_ICCard::beginTransaction", scard::F_INTERNAL_ERROR);
    scBeginTransaction();
    inTransaction_ = true;
}

void QV_ICCard::endTransaction(bool reportErrors) {
    inTransaction_ = false;
    if (hCard_ == 0) {
        if (reportErrors) {
            throw QV_RVException("QV_ICCard::endTransaction", scard::F_INTERNAL_ERROR);
        }
        return;
    }
    scEndTransaction(reportErrors);
}

void QV_ICCard::renegotiateProtocol() {
    static constexpr char kOperation[] = "QV_ICCard::renegotiateProtocol";
    if (hCard_ == 0) throw QV_RVException(kOperation, scard::F_INTERNAL_ERROR);
    // Ended first, as Windows' service ends a transaction at a reconnect and pcsc-lite keeps
    // it: begun again below, it is held once on both.
    const bool held = inTransaction_;
    if (held) {
        inTransaction_ = false;
        scEndTransaction(true);
    }
    DWORD active = 0;
    throwOnFailure(kOperation, pcscCall(SCardReconnect, hCard_, DWORD{SCARD_SHARE_SHARED},
                                        DWORD{SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1},
                                        DWORD{SCARD_LEAVE_CARD}, &active));
    if (active != SCARD_PROTOCOL_T0 && active != SCARD_PROTOCOL_T1) {
        throw QV_RVException(kOperation, scard::E_PROTO_MISMATCH);
    }
    protocol_ = static_cast<std::uint32_t>(active);
    if (held) beginTransaction();
}

// After a reset the handle answers SCARD_W_RESET_CARD until it is reconnected; the short
// wait lets the reader finish the reset before the card is asked again. SCardReconnect keeps
// the handle on both services, but not the transaction everywhere: pcsc-lite keeps a
// transaction held on the handle across the reconnect, while Windows ends it there. Either
// way the caller then calls SCardBeginTransaction or SCardEndTransaction again, which begins
// the transaction anew or ends the one pcsc-lite kept (on Windows, nothing is held by then).
ResultCode QV_ICCard::reconnectAfterReset() noexcept {
    std::this_thread::sleep_for(std::chrono::milliseconds(kResetWaitMs));
    DWORD activeProtocol = 0;  // not kept: protocol stays as the status query gave it
    return pcscCall(SCardReconnect, hCard_, DWORD{SCARD_SHARE_SHARED},
                    DWORD{SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1}, DWORD{SCARD_LEAVE_CARD},
                    &activeProtocol);
}

void QV_ICCard::scBeginTransaction() {
    ResultCode result = scard::S_SUCCESS;
    for (int reconnects = 0;;) {
        result = pcscCall(SCardBeginTransaction, hCard_);
        if (result == scard::E_INVALID_VALUE) {
            // pcsc-lite reports a reset on the begin itself (W_RESET_CARD); Windows' service
            // may answer a begin on a card that was reset or removed with INVALID_VALUE
            // instead. A status query on the handle tells the cases apart: it reports the
            // reset or the removal, and succeeds only when the handle is sound and the
            // transaction itself is refused, which is then final.
            const ResultCode probe = probeStatus();
            if (probe != scard::S_SUCCESS) result = probe;
        }
        if (result != scard::W_RESET_CARD) break;
        result = reconnectAfterReset();
        if (result != scard::S_SUCCESS) break;
        if (++reconnects >= kResetRetries) {
            result = scard::W_RESET_CARD;  // reconnected the last time: no further begin
            break;
        }
    }
    throwOnFailure("QV_ICCard::scBeginTransaction", result);
}

void QV_ICCard::scEndTransaction(bool reportErrors) {
    ResultCode result = scard::S_SUCCESS;
    for (int reconnects = 0;;) {
        result = pcscCall(SCardEndTransaction, hCard_, DWORD{SCARD_LEAVE_CARD});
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
    if (reportErrors) throwOnFailure("QV_ICCard::scEndTransaction", result);
}

ResultCode QV_ICCard::probeStatus() noexcept {
    char names[256] = {};
    DWORD namesLength = sizeof names;
    std::uint8_t scratchAtr[platform::kMaxAtrBytes] = {};
    DWORD atrLength = sizeof scratchAtr;
    DWORD state = 0;
    DWORD activeProtocol = 0;
    return pcscCall(SCardStatusA, hCard_, names, &namesLength, &state, &activeProtocol, scratchAtr,
                    &atrLength);
}
