#pragma once
// One connection to one card: the object's own PC/SC context, the card handle, the reader's
// name, the card's ATR and protocol, and its registered name in 8-bit and UTF-16 form.
// Failures throw QV_RVException ("QV_ICCard::<method>", PC/SC result).
//
// Threads: the object belongs to the dialog's thread. The keep-alive worker
// (CardAccessThread) polls over a copy of the handle and protocol (Channel) while the dialog's
// thread waits for input, and empties the object only under the rule written down in
// CardAccessThread.h. pcsc-lite asks each thread to use its own context; the two threads
// here never call the service at the same time in normal operation, and pcsc-lite's client
// library holds a per-context lock across each call, so a call that overlaps one still
// hanging in the other thread waits for it instead of mixing their messages.

#include <cstdint>
#include <string>

#include "AtrSize.h"
#include "Pcsc.h"
#include "QV_RVException.h"

class QV_ICCard {
public:
    static constexpr int kResetRetries = 5;      // reconnects after a reset, per begin or end
    static constexpr int kResetWaitMs = 100;     // wait before each reconnect
    static constexpr std::uint32_t kReceiveCapacity = 1024;

    // What one APDU exchange needs: the card handle and the active protocol, copied out of
    // the object so that an exchange in progress reads nothing of it.
    struct Channel {
        SCARDHANDLE card = 0;
        std::uint32_t protocol = 0;
    };

    QV_ICCard() = default;
    QV_ICCard(const QV_ICCard&) = delete;
    QV_ICCard& operator=(const QV_ICCard&) = delete;
    // Takes over the connection and everything else of `other` (a transaction held on it
    // included), which is left empty and outside any transaction.
    QV_ICCard(QV_ICCard&& other) noexcept;
    QV_ICCard& operator=(QV_ICCard&& other) noexcept;
    // Releases the connection, if any (without ending a transaction).
    virtual ~QV_ICCard();

    // ---- Connection (QV_ICCard.cpp) ----

    // Opens the object's own context, connects shared (T=0 or T=1) to the card in `reader`,
    // reads its status (ATR, protocol) and its card names. A connected object is released
    // first. Throws "QV_ICCard::connect" (SCardEstablishContext's or SCardConnect's result;
    // E_INVALID_PARAMETER without a reader) and whatever getStatus and getCardName throw.
    // A failed connect leaves the object empty.
    void connect(const char* reader);
    // Disconnects (leaving the card as it is), releases the context and empties the object.
    // Does not end a transaction. Never fails; does nothing on an empty object.
    void release() noexcept;
    // Fills the ATR and the protocol from the status query, which runs in a short transaction
    // of its own. Throws "QV_ICCard::getStatus" (SCardStatus's result; the ATR is then
    // cleared), "QV_ICCard::scBeginTransaction", "QV_ICCard::scEndTransaction".
    void getStatus();
    // Sets cardName() to the names registered for the ATR (the whole list) and cardNameW() to
    // the first one. Throws "QV_ICCard::getCardName": SCardListCardsA's result,
    // E_NO_MEMORY, E_UNKNOWN_CARD (no name registered), F_INTERNAL_ERROR (not convertible).
    // On failure both names are absent.
    void getCardName();
    // Replaces both names with `name`; a null or empty `name` changes nothing. Throws
    // "QV_ICCard::setCardName" (E_NO_MEMORY, F_INTERNAL_ERROR); both names are then absent.
    void setCardName(const char* name);
    // The same with a UTF-16 name (the card database's, read in UTF-16 whatever the code
    // page); cardName() is then its 8-bit form (TextConversion.h; on Windows the code page's
    // default character stands for what it lacks).
    void setCardNameW(const char16_t* name);
    // Converts `text` (the locale's 8-bit encoding, up to its NUL) into a new NUL-terminated
    // UTF-16 string in `*result`, to be freed with std::free. Returns 0; F_INTERNAL_ERROR (no
    // `result` or `text`, or not convertible); E_NO_MEMORY. Never throws.
    static ResultCode toWide(const char* text, char16_t** result) noexcept;

    // ---- Transactions (QV_ICCardTransaction.cpp) ----

    // Begins the transaction that inTransaction() records. Throws
    // "QV_ICCard::beginTransaction" (F_INTERNAL_ERROR: no card handle) and passes on
    // "QV_ICCard::scBeginTransaction".
    void beginTransaction();
    // Ends it. Without `reportErrors` it never throws; with it: "QV_ICCard::endTransaction"
    // (F_INTERNAL_ERROR: no card handle) and "QV_ICCard::scEndTransaction" passed on.
    void endTransaction(bool reportErrors);
    // Reconnects, leaving the card as it is, so that the service negotiates the card's
    // protocol again where a reset left it unset (pcsc-lite ends a reset it makes for a client
    // that died holding the card by unsetting the protocol, which can come just after this
    // connection was reconnected from that reset: the card's commands are then refused with
    // E_PROTO_MISMATCH, unsent). A transaction held is ended first and begun again after.
    // Keeps the protocol the reconnect gives. Throws "QV_ICCard::renegotiateProtocol"
    // (F_INTERNAL_ERROR: no card handle; SCardReconnect's result; E_PROTO_MISMATCH: neither
    // T=0 nor T=1) and passes on scEndTransaction's and beginTransaction's.
    void renegotiateProtocol();
    // SCardBeginTransaction with recovery from a reset (at most kResetRetries reconnects).
    // Throws "QV_ICCard::scBeginTransaction": the service's result, E_INVALID_VALUE (the
    // handle answers a status query but refuses the transaction), W_RESET_CARD (still reset
    // after the last reconnect). The connection stays open.
    void scBeginTransaction();
    // SCardEndTransaction (leaving the card) with the same reset recovery. Any failure other
    // than E_NOT_TRANSACTED releases the object. With `reportErrors` the failure is thrown as
    // "QV_ICCard::scEndTransaction"; without it, it is dropped.
    void scEndTransaction(bool reportErrors);
    // SCardStatus on the handle with scratch buffers; changes nothing. Its result.
    ResultCode probeStatus() noexcept;

    // ---- APDU exchange (QV_ICCardTransmit.cpp) ----

    // Sends the case-2 command `header` (4 bytes) + `le` and gives back the status word
    // (`statusWord`, may be null) and the response data (`response` holding `*responseLength`
    // bytes; both may be null). After 9000 `*responseLength` is the number of bytes copied
    // (data longer than the buffer is cut to it); after any other status word buffer and
    // length are untouched. On T=0 a 61xx answer is followed by GET RESPONSE and a 6Cxx
    // answer by the command again with Le = xx; the second answer is final. An answer
    // shorter than a status word gives statusword::kSwNone and no data. Throws
    // "QV_ICCard::transmit": E_INVALID_PARAMETER (no header or Le), F_INTERNAL_ERROR (no card
    // handle), E_PROTO_MISMATCH, or SCardTransmit's result.
    void transmit(const std::uint8_t* header, const std::uint8_t* le, std::uint16_t* statusWord,
                  std::uint8_t* response, std::uint32_t* responseLength);
    static void transmit(const Channel& channel, const std::uint8_t* header,
                         const std::uint8_t* le, std::uint16_t* statusWord,
                         std::uint8_t* response, std::uint32_t* responseLength);

    // ---- State (all of it empty, 0 or null when not connected) ----

    Channel channel() const noexcept { return {hCard_, protocol_}; }
    // The object's own context, handed to the card-module context with the card.
    SCARDCONTEXT hContext() const noexcept { return hContext_; }
    // The connection to the card (0 when there is none), handed to the card-module context.
    SCARDHANDLE hCard() const noexcept { return hCard_; }
    // The active protocol from the status query: SCARD_PROTOCOL_T0 (1) or SCARD_PROTOCOL_T1
    // (2); 0 when not connected.
    std::uint32_t protocol() const noexcept { return protocol_; }
    // The reader connected to (8-bit text).
    const std::string& readerName() const noexcept { return readerName_; }
    // The card's ATR: atrLen() bytes (at most platform::kMaxAtrBytes) of an area of that size.
    const std::uint8_t* atr() const noexcept { return atr_; }
    std::uint32_t atrLen() const noexcept { return atrLen_; }
    // The registered names: a multi-string from the card listing, or the one name set.
    const char* cardName() const noexcept { return cardName_; }
    // The first name of cardName() in UTF-16, NUL-terminated.
    const char16_t* cardNameW() const noexcept { return cardNameW_; }
    // Whether the transaction of beginTransaction is held. A keep-alive worker whose poll
    // fails clears it by taking the connection over (see CardAccessThread.h), so the owner's
    // thread reads it after stopKeepAlive.
    bool inTransaction() const noexcept { return inTransaction_; }

private:
    // Tests put a card into states that no connection gives it (a handle nobody connected,
    // a protocol the service never reports, an ATR of their own) through this class; the
    // program never does.
    friend class QV_ICCardTestAccess;

    void freeNames() noexcept;
    ResultCode reconnectAfterReset() noexcept;
    // The exchange under transmit, whose checks it relies on: a command of `commandLength`
    // (at least 1) bytes whose last byte is its Le (replaced on a 6Cxx answer), a card handle,
    // T=0 or T=1. Returns 0 or SCardTransmit's result.
    static ResultCode transmitRaw(const Channel& channel, std::uint8_t* command,
                                  std::uint32_t commandLength, std::uint16_t* statusWord,
                                  std::uint8_t* response, std::uint32_t* responseLength) noexcept;

    // Written only by this class. The keep-alive worker polls over a copy of the handle and
    // protocol (channel()), and takes the whole connection over by a move (under its lock;
    // see CardAccessThread.h).
    SCARDCONTEXT hContext_ = 0;
    SCARDHANDLE hCard_ = 0;
    std::uint32_t protocol_ = 0;
    std::string readerName_;
    std::uint8_t atr_[platform::kMaxAtrBytes] = {};
    std::uint32_t atrLen_ = 0;
    char* cardName_ = nullptr;
    char16_t* cardNameW_ = nullptr;
    bool inTransaction_ = false;
};
