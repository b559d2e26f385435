#include "CardAccessThread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "StatusWords.h"

struct CardAccessThread::Shared {
    std::mutex lock;
    std::condition_variable wake;      // ends the worker's pause: stop request or give-up
    std::condition_variable finishedCv;
    std::atomic<bool> stopRequested{false};
    QV_ICCard* card = nullptr;  // under lock; null once the owner has given the card up
    bool finished = false;      // under lock
};

CardAccessThread::CardAccessThread(std::chrono::milliseconds stopWait) noexcept
    : stopWait_(stopWait) {}

CardAccessThread::~CardAccessThread() {
    stopKeepAlive();
    joinAbandoned(std::chrono::milliseconds(0));
    // Still hanging in the service: it touches only its shared block, so it may outlive us.
    for (Abandoned& worker : abandoned_) worker.thread.detach();
}

bool CardAccessThread::startKeepAlive(QV_ICCard* card) noexcept {
    if (worker_.joinable()) stopKeepAlive();
    joinAbandoned(std::chrono::milliseconds(0));
    if (card == nullptr) return false;
    try {
        auto shared = std::make_shared<Shared>();
        shared->card = card;
        worker_ = std::thread(threadMain, shared);
        shared_ = std::move(shared);
        return true;
    } catch (...) {
        return false;  // no worker: the dialog works without keep-alive
    }
}

CardAccessThread::StopOutcome CardAccessThread::stopKeepAlive() noexcept {
    if (!worker_.joinable()) return StopOutcome::NotRunning;
    bool finished = false;
    {
        std::unique_lock<std::mutex> guard(shared_->lock);
        shared_->stopRequested.store(true);
        shared_->wake.notify_all();
        finished = shared_->finishedCv.wait_for(guard, stopWait_,
                                                [this] { return shared_->finished; });
        if (!finished) shared_->card = nullptr;  // given up: the worker touches it no more
    }
    StopOutcome outcome = StopOutcome::Stopped;
    if (finished) {
        worker_.join();
    } else {
        outcome = StopOutcome::Abandoned;
        try {
            abandoned_.push_back({std::move(worker_), shared_});
        } catch (...) {
            worker_.detach();  // cannot keep it: it touches only its shared block
        }
    }
    shared_.reset();
    return outcome;
}

bool CardAccessThread::waitFinished(std::chrono::milliseconds wait) const noexcept {
    if (!shared_) return false;
    std::unique_lock<std::mutex> guard(shared_->lock);
    return shared_->finishedCv.wait_for(guard, wait, [this] { return shared_->finished; });
}

bool CardAccessThread::joinAbandoned(std::chrono::milliseconds wait) noexcept {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (auto it = abandoned_.begin(); it != abandoned_.end();) {
        bool finished = false;
        {
            std::unique_lock<std::mutex> guard(it->shared->lock);
            finished = it->shared->finishedCv.wait_until(guard, deadline,
                                                         [&] { return it->shared->finished; });
        }
        if (finished) {
            it->thread.join();
            it = abandoned_.erase(it);
        } else {
            ++it;
        }
    }
    return abandoned_.empty();
}

int CardAccessThread::threadMain(std::shared_ptr<Shared> shared) noexcept {
    int exitCode = 0;
    for (;;) {
        QV_ICCard::Channel channel;
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            if (shared->card == nullptr) {
                exitCode = 1;
                break;
            }
            if (shared->stopRequested.load()) break;
            channel = shared->card->channel();
        }

        std::uint8_t response[kResponseCapacity] = {};
        std::uint32_t length = kResponseCapacity;
        const ResultCode result = pollCard(&channel, response, &length);

        if (result != scard::S_SUCCESS) {
            // A failed poll: end the transaction quietly and let the card go. The connection
            // moves into an object of the worker's own under the lock (the owner's card is
            // empty and outside any transaction from then on); the service calls run outside
            // it.
            QV_ICCard lost;
            {
                std::lock_guard<std::mutex> guard(shared->lock);
                if (shared->card == nullptr) break;  // given up: not ours to touch
                lost = std::move(*shared->card);
            }
            lost.endTransaction(false);
            lost.release();
            break;
        }

        std::unique_lock<std::mutex> guard(shared->lock);
        shared->wake.wait_for(guard, kPollInterval, [&] {
            return shared->stopRequested.load() || shared->card == nullptr;
        });
    }
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->finished = true;
    }
    shared->finishedCv.notify_all();
    return exitCode;
}

ResultCode CardAccessThread::pollCard(const QV_ICCard::Channel* channel, std::uint8_t* response,
                                      std::uint32_t* length) noexcept {
    if (channel == nullptr || response == nullptr || length == nullptr) {
        return scard::E_INVALID_PARAMETER;
    }
    // READ RECORD, record 1 (P1) of the file with short identifier 12: P2 = 12 << 3 | 100b.
    static constexpr std::uint8_t kReadRecord[4] = {0x00, 0xB2, 0x01, 0x64};
    static constexpr std::uint8_t kLe = 0x00;  // up to 256 bytes
    std::uint16_t statusWord = statusword::kSwSuccess;
    try {
        QV_ICCard::transmit(*channel, kReadRecord, &kLe, &statusWord, response, length);
    } catch (const QV_RVException& e) {
        return e.getReturnValue();
    } catch (...) {
        return scard::F_INTERNAL_ERROR;
    }
    return statusWord == statusword::kSwSuccess ? scard::S_SUCCESS : scard::E_UNEXPECTED;
}
