#pragma once
// The unblock workflow behind the main dialog: it finds a reader with a card, loads the card
// module, connects and identifies the card, holds it in a transaction with a card-module
// context open, fetches the challenge and keeps the card alive while the card holder calls
// the help desk; it checks the typed response and new PIN, hands them to the card module and
// reports every outcome by message number. It reaches the window only through DialogView and
// MessageSink, which each entry point is given.
//
// Threads: everything here runs on the dialog's thread except the keep-alive polls and, for
// the first start-up, the card's side of it (CardPreparation), which may have been started on
// a worker before the dialog existed; the card becomes the session's only once that worker
// has finished (CardSession.h says when the dialog's thread may use it).
//
// Defined in StartupSequence.cpp (construction, start-up, its guarded steps, keep-alive,
// tear-down) and UnblockOperation.cpp (the unblock and Clear buttons); the form's checks are
// InputCheck.h's.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "CardPreparation.h"
#include "CardSession.h"
#include "ChallengeText.h"
#include "DialogView.h"
#include "MessageSink.h"
#include "PlatformPaths.h"
#include "QV_BinaryBuffer.h"
#include "ResultCodes.h"

class OskerinDlgModule {
public:
    // Results of the steps: the start-up (prepareCard and its steps findReader,
    // loadMinidriver, openCard) and the unblock (executeUnblock).
    enum StepResult : int {
        kStepDone = 0,   // done: go on with the next step
        kStepStop = 1,   // a message was shown, or the user chose Cancel
        kStepRetry = 2,  // the user chose Retry: tear down, start again (findReader, openCard)
    };

    // The card module is loaded from `systemDirectory` and the card's registration is read
    // from the smart card database at `databaseRoot`: the platform's places (the system
    // directory, the configured database) unless a test names others.
    explicit OskerinDlgModule(std::optional<std::string> systemDirectory = std::nullopt,
                              std::string databaseRoot = platform::kSmartCardDatabaseRoot);
    OskerinDlgModule(const OskerinDlgModule&) = delete;
    OskerinDlgModule& operator=(const OskerinDlgModule&) = delete;
    // Neither stops the keep-alive thread nor ends the transaction: the dialog runs
    // onDestroy (the tear-down) before it goes.
    virtual ~OskerinDlgModule();

    // ---- Entry points of the dialog ----

    // From nothing open to a challenge shown by view.refreshChallenge with the keep-alive
    // thread running (kStepDone). On any failure one message goes to `messages`, everything
    // is torn down and the result is kStepStop. Retry in a Retry/Cancel box tears down and
    // starts again with a new reader search. `started`, when given, is the first attempt's
    // card side, already under way on a worker (CardPreparation::startWorker); its outcomes
    // are reported exactly as those of an attempt that runs each step when it comes.
    StepResult prepareCard(DialogView& view, MessageSink& messages,
                           std::unique_ptr<CardPreparation> started = nullptr);
    // Tear-down in a fixed order: keep-alive thread, card-module context, transaction, card,
    // card module library. Safe after any partial start-up and twice in a row; never fails.
    void releaseCard() noexcept;
    // The unblock button: reads and checks the three fields, unblocks, reports; ends the
    // dialog with OK on success; after a failure starts over with a fresh challenge (or ends
    // the dialog with Cancel when the new start-up stops). Never throws.
    void onUnblockClicked(DialogView& view, MessageSink& messages);
    // The Clear button: tear-down and a new start-up; refreshes the dialog or ends it with
    // Cancel. Never throws.
    void onClearClicked(DialogView& view, MessageSink& messages);
    // The dialog's window is being destroyed: the same tear-down as releaseCard.
    void onDestroy() noexcept;

    // What the workflow holds of the card, to look at (CardSession.h says when).
    const CardSession& session() const noexcept { return session_; }

private:
    // ---- Steps of the start-up ----

    // Reports the reader search of `preparation`: the first reader that holds a card that
    // answers becomes the session's chosenReader.
    StepResult findReader(MessageSink& messages, CardPreparation& preparation);
    // Loads the card module library (kStepDone), or kStepStop whatever went wrong. Shows
    // nothing.
    StepResult loadMinidriver() noexcept;
    // Reports the opening of `preparation` (connection, registration, registered name,
    // transaction), takes its card as the session's and acquires the card-module context.
    StepResult openCard(MessageSink& messages, CardPreparation& preparation);

    // Guarded steps: 0, the value of a QV_RVException, or F_INTERNAL_ERROR for anything else.
    ResultCode acquireCardContext() noexcept;
    // Fetches the challenge and writes its shown form ("0123 4567 89AB CDEF") into `text`.
    ResultCode fetchChallenge(char (&text)[kChallengeTextArea]) noexcept;

    // Ends the transaction; whatever fails is ignored.
    void endCardTransaction() noexcept;
    // Starts the keep-alive thread on the session's card; a thread that cannot be created is
    // not reported and the dialog works without it.
    void startKeepAlive() noexcept;
    // Stops the keep-alive thread, waiting at most 10000 ms. Nothing to do when none runs.
    void stopKeepAlive() noexcept;

    // ---- The unblock ----

    // Stops the keep-alive thread, unblocks and reports: kStepDone when the card took the new
    // PIN (message 10), kStepStop when it refused or the unblock failed (37, 38, 39, or 47).
    // The result follows the card module's answer even when its box cannot be shown.
    StepResult executeUnblock(MessageSink& messages, const QV_BinaryBuffer& response,
                              const QV_BinaryBuffer& newPin) noexcept;
    // Guarded QV_CardModule::CardUnblockPin.
    ResultCode unblockPin(const QV_BinaryBuffer& response, const QV_BinaryBuffer& newPin) noexcept;

    // What follows a failed unblock or the Clear button: tear down, start again, and show the
    // new challenge or end the dialog with Cancel.
    void restart(DialogView& view, MessageSink& messages);

    CardSession session_;
    std::string databaseRoot_;
};
