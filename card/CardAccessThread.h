#pragma once
// The keep-alive worker: while the dialog waits for the card holder's input, it reads record
// 1 of the file with short identifier 12 (READ RECORD 00 B2 01 64 00) every 1000 ms inside
// the transaction the dialog's thread holds. The first poll that fails (a service error, or
// any status word other than 9000) makes it end that transaction quietly, release the card
// and finish; nothing is shown, the dialog's thread learns of it at its next card operation.
//
// The rule between the two threads (the dialog's thread is the owner):
// - The owner touches the card only while no worker runs: it calls startKeepAlive after
//   its last card use and stopKeepAlive before its next one.
// - The worker's parameter is a block it shares with the owner (Shared, below), never the
//   owner's own fields, so it stays valid for as long as the worker runs.
// - The worker touches the owner's QV_ICCard only while holding the block's lock and only
//   after seeing that the owner has not given it up. Under the lock it does memory work
//   alone: it copies the handle and protocol for a poll (QV_ICCard::Channel), or takes the
//   whole connection over into an object of its own before ending the transaction and
//   releasing the card. No service call runs under the lock, so the owner never waits for
//   the card to get the lock.
// - stopKeepAlive sets the atomic stop flag and wakes the worker's pause at once, then waits
//   at most `stopWait` for it to finish. If it does not (a poll hanging in the service), the
//   owner gives the card up under the lock and goes on; from then on the worker touches
//   neither the card nor anything else of the owner: when its service call returns it
//   finishes. That call works on a copy of the handle; pcsc-lite holds a per-context lock
//   across each call, so the owner's next call on that context waits inside the service
//   until the hung one has returned rather than overlapping it. (A T=0 exchange pair in
//   flight, 61xx then GET RESPONSE, may send its second command after the owner has gone on.)
// - A std::thread must not be destroyed while joinable: a finished worker is joined, a given-
//   up one is kept (joinAbandoned) and, if it still hangs when this object is destroyed,
//   detached, which is safe because it touches only its shared block.

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "QV_ICCard.h"

class CardAccessThread {
public:
    static constexpr std::chrono::milliseconds kPollInterval{1000};
    static constexpr std::chrono::milliseconds kStopWait{10000};
    static constexpr std::uint32_t kResponseCapacity = 202;

    enum class StopOutcome {
        NotRunning,  // no worker was running
        Stopped,     // the worker has finished (by itself or on request) and is joined
        Abandoned,   // the worker did not finish within the wait; it no longer touches the card
    };

    // `stopWait` bounds stopKeepAlive's wait (10000 ms in the tool).
    explicit CardAccessThread(std::chrono::milliseconds stopWait = kStopWait) noexcept;
    CardAccessThread(const CardAccessThread&) = delete;
    CardAccessThread& operator=(const CardAccessThread&) = delete;
    // Stops a running worker as stopKeepAlive does, so no joinable thread is left behind.
    virtual ~CardAccessThread();

    // Starts polling `card`, which must stay alive until stopKeepAlive has returned. A
    // worker still running is stopped first. False when `card` is null or the thread cannot
    // be created; the caller goes on without a worker.
    bool startKeepAlive(QV_ICCard* card) noexcept;
    // Asks the worker to finish and waits for it at most `stopWait`. After it returns the
    // worker no longer touches the card, whatever the outcome.
    StopOutcome stopKeepAlive() noexcept;
    // Whether a worker was started and not yet stopped (it may have finished by itself).
    bool isRunning() const noexcept { return worker_.joinable(); }
    // Waits at most `wait` for the running worker to end by itself (after a failed poll,
    // which has released the card); true when it has. Does not ask it to stop.
    bool waitFinished(std::chrono::milliseconds wait) const noexcept;
    // Waits at most `wait` for given-up workers to end and joins them; true when none is left.
    bool joinAbandoned(std::chrono::milliseconds wait) noexcept;

    // One poll over `channel` into `response` (`*length` bytes). Returns 0 for 9000,
    // E_UNEXPECTED for any other status word, E_INVALID_PARAMETER for a missing argument, or
    // the result that QV_ICCard::transmit threw.
    static ResultCode pollCard(const QV_ICCard::Channel* channel, std::uint8_t* response,
                               std::uint32_t* length) noexcept;

private:
    struct Shared;
    struct Abandoned {
        std::thread thread;
        std::shared_ptr<Shared> shared;
    };

    static int threadMain(std::shared_ptr<Shared> shared) noexcept;

    std::chrono::milliseconds stopWait_;
    std::thread worker_;
    std::shared_ptr<Shared> shared_;  // the worker's parameter: card and stop flag
    std::vector<Abandoned> abandoned_;
};
