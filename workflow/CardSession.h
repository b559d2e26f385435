#pragma once
// What the workflow holds of one card between a start-up and its tear-down, in this order
// (destroyed in reverse: the keep-alive record, the card-module context with its library,
// the card, the reader's name).
//
// Threads: the keep-alive worker polls `icCard` between startKeepAlive and stopKeepAlive
// (OskerinDlgModule) and may release it by itself; the dialog's thread uses `icCard` and
// `cardModule` only outside that span.

#include <optional>
#include <string>
#include <utility>

#include "CardAccessThread.h"
#include "QV_CardModule.h"
#include "QV_ICCard.h"

struct CardSession {
    // The card module is loaded from `systemDirectory` (the platform's system directory when
    // none is given).
    explicit CardSession(std::optional<std::string> systemDirectory)
        : cardModule(std::move(systemDirectory)) {}

    // The reader of the last reader search that found a card (8-bit text); not cleared by the
    // tear-down.
    std::string chosenReader;
    QV_ICCard icCard;
    QV_CardModule cardModule;
    CardAccessThread accessThread;
};
