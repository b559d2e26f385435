#pragma once
// Test seam of QV_ICCard (its friend): puts a card handle or protocol into a card object
// that no connection gave it, for tests that need a state the service would not produce.
// The program itself never writes them from outside the class.
#include <cstdint>

#include "QV_ICCard.h"

class QV_ICCardTestAccess {
public:
    static void setHandle(QV_ICCard& card, SCARDHANDLE handle) { card.hCard_ = handle; }
    static void setProtocol(QV_ICCard& card, std::uint32_t protocol) { card.protocol_ = protocol; }
};
