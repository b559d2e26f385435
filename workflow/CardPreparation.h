#pragma once
// The card's side of one start-up attempt, which needs neither the window nor the card module:
// the reader search (reader list, each reader's card state), the connection (the card's
// power-up), the card's registration for the card module with its registered name, and the
// transaction. It stops at the first step that fails and records each outcome; the workflow
// reports them, interleaved with its own steps on the card module, in the start-up's order.
//
// It runs in one of two ways:
// - on demand, on the caller's thread: readerSearch() runs the search when first asked and
//   opening() the rest, so the calls come exactly where the steps come (Retry, Clear, the
//   restart after an unblock);
// - on a worker started by startWorker(), which runs both parts at once while the caller
//   does something else (the toolkit starting, the dialog being built); readerSearch() and
//   opening() then wait for the part they report.
//
// The transaction waits for the card module: a worker that has got that far begins it only
// once the caller has loaded the module (allowTransaction), so that when the module is
// missing no transaction is begun, as none was at that step before, and the caller's
// cancel never waits for a transaction that another program holds the card in.
//
// Threads: the worker owns everything here until it has finished; the caller reads a part's
// outcome only after the worker has published it (under the lock), and takes the card only
// after the worker has been joined (opening()). The worker's card has its own PC/SC context,
// established on the worker; once joined, the worker never touches it again, so the caller's
// thread uses that context alone from then on (pcsc-lite asks only that two threads do not
// use one context at the same time). The worker stops between steps when cancelled; a step
// already in the service (a slow card's power-up) is waited for.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "QV_ICCard.h"
#include "ResultCodes.h"

class CardPreparation {
public:
    // How the reader search ended.
    struct ReaderSearch {
        ResultCode listed = 0;        // the reader list's result
        std::uint32_t readerCount = 0;  // readers listed
        std::string chosenReader;     // the first that holds a card that answers; empty: none
    };
    // The steps after the reader search, in their order.
    enum class OpenStep {
        Connect,       // connection, status and card names
        Registration,  // no card type registered for the card module matches the ATR
        CardName,      // the registered name could not be set
        Transaction,   // the transaction could not begin
        Done,          // all of them passed: the card is connected and in the transaction
    };
    struct Opening {
        OpenStep failedStep = OpenStep::Done;
        ResultCode error = 0;  // of the failed step (Registration has none)
    };

    // Card types are looked up in the smart card database at `databaseRoot`.
    explicit CardPreparation(std::string databaseRoot);
    CardPreparation(const CardPreparation&) = delete;
    CardPreparation& operator=(const CardPreparation&) = delete;
    // cancel().
    virtual ~CardPreparation();

    // Starts the worker, which runs `threadSetup` (when given) before anything else, then the
    // reader search and, when a reader was chosen, the opening. False when no thread could be
    // created: everything then runs on demand. Call at most once, before anything else.
    bool startWorker(std::function<void()> threadSetup = {}) noexcept;

    // The reader search's outcome (waiting for the worker, or running it now).
    const ReaderSearch& readerSearch();
    // The card module is loaded: the opening may begin the transaction.
    void allowTransaction() noexcept;
    // The opening's outcome, run on the chosen reader (waiting for the worker to finish, or
    // running it now). Only after a readerSearch() that chose a reader, and after
    // allowTransaction().
    const Opening& opening();
    // After opening(): hands over the card as the opening left it (connected, in the
    // transaction after Done; connected but outside a transaction after Registration,
    // CardName or Transaction; empty after Connect).
    QV_ICCard takeCard() noexcept;

    // Asks the worker to stop at its next step, waits for it and releases whatever card it
    // still holds (ending its transaction). Safe at any time and more than once.
    void cancel() noexcept;

private:
    void runWorker() noexcept;
    void searchReader() noexcept;
    void openCard() noexcept;
    void publish(bool& part) noexcept;

    std::string databaseRoot_;
    ReaderSearch search_;
    Opening opening_;
    QV_ICCard card_;
    std::function<void()> threadSetup_;

    // What the worker has published, under the lock.
    std::mutex lock_;
    std::condition_variable published_;
    bool searched_ = false;
    bool opened_ = false;
    bool cancelled_ = false;
    bool transactionAllowed_ = false;
    std::thread worker_;
};
