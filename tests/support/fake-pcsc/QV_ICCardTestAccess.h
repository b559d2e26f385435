#pragma once
// Test seam of QV_ICCard (its friend): puts state into a card object that no connection gave
// it (a handle or context nobody connected, a protocol the service never reports, an ATR and
// a name of the test's own), for tests that need a state the service would not produce. The
// program itself never writes a card's state from outside the class.
#include <cstdint>
#include <cstring>

#include "QV_ICCard.h"

class QV_ICCardTestAccess {
public:
    static void setHandle(QV_ICCard& card, SCARDHANDLE handle) { card.hCard_ = handle; }
    static void setContext(QV_ICCard& card, SCARDCONTEXT context) { card.hContext_ = context; }
    static void setProtocol(QV_ICCard& card, std::uint32_t protocol) { card.protocol_ = protocol; }
    // The first `length` bytes of the ATR area (at most kAtrCapacity) become `atr`, the rest
    // zero; `atr` null with `length` 0 clears it.
    static void setAtr(QV_ICCard& card, const std::uint8_t* atr, std::uint32_t length) {
        std::memset(card.atr_, 0, sizeof card.atr_);
        if (length > platform::kMaxAtrBytes) length = platform::kMaxAtrBytes;
        if (length != 0) std::memcpy(card.atr_, atr, length);
        card.atrLen_ = length;
    }
    // `name` is the test's own storage: put null back before the card is released or
    // destroyed, which would free it.
    static void setCardNameW(QV_ICCard& card, char16_t* name) { card.cardNameW_ = name; }
    static void setInTransaction(QV_ICCard& card, bool held) { card.inTransaction_ = held; }
};
