#pragma once
// One connection to one card: the object's own PC/SC context, the card handle, the reader's
// name, the card's ATR and protocol, and its registered name in 8-bit and UTF-16 form.
// Failures throw QV_RVException ("QV_ICCard::<method>", PC/SC result).

#include <cstdint>
#include <string>

#include "Pcsc.h"
#include "QV_RVException.h"

class QV_ICCard {
public:
    static constexpr std::uint32_t kAtrCapacity = 32;

    QV_ICCard() = default;
    QV_ICCard(const QV_ICCard&) = delete;
    QV_ICCard& operator=(const QV_ICCard&) = delete;
    virtual ~QV_ICCard();

    // Connection (card handle, status, card name).
    void connect(const char* reader);
    void release() noexcept;
    void getStatus();
    void getCardName();
    void setCardName(const char* name);
    static ResultCode toWide(const char* text, char16_t** result);

    // Transactions and APDU exchange.
    void beginTransaction();
    void endTransaction(bool reportErrors);
    void scBeginTransaction();
    void scEndTransaction(bool reportErrors);
    void transmit(const std::uint8_t* header, const std::uint8_t* le, std::uint16_t* statusWord,
                  std::uint8_t* response, std::uint32_t* responseLength);
    ResultCode probeStatus() noexcept;
    ResultCode transmitRaw(std::uint8_t* command, std::uint32_t commandLength,
                           std::uint16_t* statusWord, std::uint8_t* response,
                           std::uint32_t* responseLength) noexcept;

    // Read directly by the card-module context and the workflow.
    SCARDCONTEXT hContext = 0;
    SCARDHANDLE hCard = 0;
    std::string readerName;
    std::uint8_t atr[kAtrCapacity] = {};
    std::uint32_t atrLen = 0;
    char* cardName = nullptr;       // multi-string from the card listing, or one set name
    char16_t* cardNameW = nullptr;  // first name of cardName, NUL-terminated
    std::uint32_t protocol = 0;     // SCARD_PROTOCOL_T0 (1) or SCARD_PROTOCOL_T1 (2)
    bool inTransaction = false;     // see CardAccessThread for the cross-thread rule
};
