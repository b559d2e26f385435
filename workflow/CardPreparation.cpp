#include "CardPreparation.h"

#include <string>
#include <system_error>
#include <utility>

#include "GuardedStep.h"
#include "QV_ResourceManager.h"
#include "RegAtrCardName.h"

CardPreparation::CardPreparation(std::string databaseRoot)
    : databaseRoot_(std::move(databaseRoot)) {}

CardPreparation::~CardPreparation() { cancel(); }

bool CardPreparation::startWorker(std::function<void()> threadSetup) noexcept {
    try {
        threadSetup_ = std::move(threadSetup);
        worker_ = std::thread([this] { runWorker(); });
        return true;
    } catch (...) {  // std::system_error: no thread; std::bad_alloc
        threadSetup_ = nullptr;
        return false;
    }
}

void CardPreparation::runWorker() noexcept {
    if (threadSetup_) quietStep(threadSetup_);
    searchReader();
    publish(searched_);
    bool stop = false;
    {
        const std::lock_guard<std::mutex> held(lock_);
        stop = cancelled_;
    }
    if (!stop && !search_.chosenReader.empty()) openCard();
    publish(opened_);
}

void CardPreparation::publish(bool& part) noexcept {
    {
        const std::lock_guard<std::mutex> held(lock_);
        part = true;
    }
    published_.notify_all();
}

const CardPreparation::ReaderSearch& CardPreparation::readerSearch() {
    if (worker_.joinable()) {
        std::unique_lock<std::mutex> held(lock_);
        published_.wait(held, [this] { return searched_; });
        return search_;
    }
    if (!searched_) {
        searchReader();
        searched_ = true;
    }
    return search_;
}

void CardPreparation::allowTransaction() noexcept {
    {
        const std::lock_guard<std::mutex> held(lock_);
        transactionAllowed_ = true;
    }
    published_.notify_all();
}

const CardPreparation::Opening& CardPreparation::opening() {
    if (worker_.joinable()) {
        // The worker's last part: once it is joined, the card is the caller's alone.
        worker_.join();
        return opening_;
    }
    if (!opened_) {
        if (!search_.chosenReader.empty()) openCard();
        opened_ = true;
    }
    return opening_;
}

QV_ICCard CardPreparation::takeCard() noexcept { return std::move(card_); }

void CardPreparation::cancel() noexcept {
    if (worker_.joinable()) {
        {
            const std::lock_guard<std::mutex> held(lock_);
            cancelled_ = true;
        }
        published_.notify_all();  // a worker waiting to begin the transaction
        worker_.join();
    }
    // A card not taken over is let go as the tear-down lets go of the workflow's own.
    if (card_.inTransaction()) quietStep([&] { card_.endTransaction(false); });
    card_.release();
}

void CardPreparation::searchReader() noexcept {
    QV_ResourceManager readers;
    search_.listed = readers.listReaders();
    search_.readerCount = readers.readerCount;
    if (search_.listed != scard::S_SUCCESS) return;
    for (std::uint32_t i = 0; i < readers.readerCount; ++i) {
        const char* name = readers.readerStates[i].szReader;
        // Any failure of the presence test (no card, a mute card, a reader gone meanwhile)
        // only moves on to the next reader.
        if (checkCardInReader(name) != scard::S_SUCCESS) continue;
        if (guardedStep([&] { search_.chosenReader = name; }) != scard::S_SUCCESS) {
            // No memory for the name: a failed reader list, as when the list has none.
            search_.listed = scard::E_NO_MEMORY;
        }
        return;
    }
}

void CardPreparation::openCard() noexcept {
    auto failed = [this](OpenStep step, ResultCode error) {
        opening_.failedStep = step;
        opening_.error = error;
    };
    ResultCode e = guardedStep([&] { card_.connect(search_.chosenReader.c_str()); });
    if (e != scard::S_SUCCESS) return failed(OpenStep::Connect, e);

    RegAtrCardName registration(databaseRoot_);
    if (!registration.findCardName(card_.atr(), card_.atrLen())) {
        return failed(OpenStep::Registration, scard::S_SUCCESS);
    }
    // The card module gets the registered name; it is set only where the service knows the
    // card under another one. Compared in UTF-16: the service's 8-bit list cannot spell a
    // name that the ANSI code page lacks.
    const std::u16string& found = registration.getFoundNameW();
    if (card_.cardNameW() == nullptr || found != card_.cardNameW()) {
        e = guardedStep([&] { card_.setCardNameW(found.c_str()); });
        if (e != scard::S_SUCCESS) return failed(OpenStep::CardName, e);
    }

    {
        // Run on demand, the caller has allowed it already.
        std::unique_lock<std::mutex> held(lock_);
        published_.wait(held, [this] { return transactionAllowed_ || cancelled_; });
        if (cancelled_) return failed(OpenStep::Transaction, scard::F_INTERNAL_ERROR);
    }
    e = guardedStep([&] { card_.beginTransaction(); });
    if (e != scard::S_SUCCESS) return failed(OpenStep::Transaction, e);
    failed(OpenStep::Done, scard::S_SUCCESS);
}
